/*
 * Runs one agent step against an Ollama chat and keeps the record of which model is loaded. A step
 * builds its prompts, reports its start, logs a trace, masks and audits the user prompt if the
 * model is in the cloud, then streams the chat and turns the outcome into a step run. Errors
 * before the chat return early, while a failed chat becomes a failed step run. The load and
 * release functions share only the record their caller passes in, which the step itself never
 * touches.
 */
#include "feature/workflow/step/agent.h"

#include <utility>

#include "feature/llm/chat.h"
#include "feature/llm/unload.h"
#include "feature/masking/mask.h"
#include "feature/workflow/audit/audit_store.h"
#include "feature/workflow/best_effort.h"
#include "feature/workflow/runs/trace.h"
#include "feature/workflow/step/prompt.h"
#include "feature/workflow/step/stage_event.h"
#include "infra/call_context.h"
#include "infra/codec/record.h"
#include "infra/codec/time.h"
#include "infra/stop_link.h"
#include "infra/storage/sqlite/database.h"

namespace feature::workflow::step::agent {

namespace {

constexpr StepKind kKind = StepKind::Agent;

progress::StageEvent agent_event(progress::Stage stage, const AgentStep& step,
                       std::optional<std::string> detail = std::nullopt,
                       std::optional<std::string> output = std::nullopt) {
  return stage_event::step_stage_event(stage, step.session, step.node, step.agent.name,
                                       std::move(detail), std::move(output));
}

}  // namespace

// Status, output and error are stored as given, with no check that they agree: callers pair
// Completed with an output and Failed with an error.
runs::WorkflowStepRun agent_step_run(const definition::WorkflowNode& node, const ::feature::agent::AgentDefinition& agent,
                               StepStatus status, std::string input_text,
                               std::optional<std::string> output, std::optional<std::string> error,
                               std::string started_at, std::string completed_at) {
  runs::WorkflowStepRun run;
  run.node_id = node.id;
  run.agent_id = agent.id;
  run.agent_name = agent.name;
  run.status = status;
  run.input = std::move(input_text);
  run.output = std::move(output);
  run.error = std::move(error);
  run.started_at = std::move(started_at);
  run.completed_at = std::move(completed_at);
  return run;
}

infra::Result<runs::WorkflowStepRun> run_agent_step(const AgentStep& step) {
  StepContext& session = step.session;
  const infra::CallContext& tx = session.stream();
  infra::storage::sqlite::Database& storage = session.database();
  // The host leaving ends the model requests, and so does a stop of the run.
  const infra::StopLink stop(tx.cancel, session.stop_token());
  // Built before the start event, so a failure here returns without the step having been
  // announced, and the start time leaves out the prompt building.
  CORVANE_ASSIGN_OR_RETURN(
      step::prompt::ResolvedPrompt prompts,
      step::prompt::build_agent_prompts(session, step.node, step.agent, stop.token()));
  const std::string started_at = infra::codec::now_rfc3339();
  CORVANE_RETURN_IF_ERROR(stage_event::send_step_event(session, agent_event(progress::Stage::StepStart, step),
                                                       kKind, StepStatus::Running));
  // The trace only borrows the prompt texts, so they must not be moved from until it has been
  // logged. It takes the user prompt as it is before masking.
  const runs::StepTrace trace{.backend = "ollama",
                        .model = step.model,
                        .system_prompt = prompts.system_prompt,
                        .user_prompt = prompts.user_prompt,
                        .mcp = std::nullopt,
                        .use_cloud = step.use_cloud};
  // A trace that cannot be written does not stop the step. For prompts of 10000 and 2001 bytes it
  // estimates (12001 + 3) / 4 = 3001 tokens, though the first text is cut to 8192 bytes.
  warn_if_failed(runs::log_step_trace(session.runs_dir(), session.run_id(), session.step_index(),
                                step.node.id, trace),
                 "prompt trace not written", session.run_id());

  std::string to_send;
  if (step.use_cloud) {
    CORVANE_ASSIGN_OR_RETURN(feature::masking::MaskResult masked,
                             feature::masking::mask_text(prompts.user_prompt));
    // The row goes in before the chat starts, so a failed insert returns with no prompt sent. It
    // needs the masked text too, hence the move into to_send comes only afterwards.
    CORVANE_RETURN_IF_ERROR(audit::insert_outbound_audit(
        storage, {.run_id = session.run_id(),
                  .step_index = static_cast<std::int64_t>(session.step_index()),
                  .node_id = step.node.id,
                  .agent_id = step.agent.id,
                  .model = step.agent.model,
                  .use_cloud = true,
                  .masked_payload = masked.masked,
                  // Keys sorted, as the map holds them. The codec's writer never fails: a text
                  // that is not UTF-8 (masking makes none) would keep its place as U+FFFD.
                  .replacement_map = infra::codec::encode_json_text(masked.replacements)}));
    to_send = std::move(masked.masked);
  } else {
    // Copied, not moved: the step run still takes the original prompt as its input.
    to_send = prompts.user_prompt;
  }

  llm::StreamContext context{.node_id = step.node.id, .step_index = session.step_index()};
  // A cancel reaches the chat through the run's stop, which `stop` links in; no check is asked.
  const infra::CallContext call{.cancel = stop.token(), .events = tx.events};
  infra::Result<std::string> reply =
      llm::stream_ollama_chat(step.model, prompts.system_prompt, to_send, step.use_cloud,
                              std::move(context), call, {}, session.settings().endpoints);
  // A stop overrides whatever the chat returned, even a complete reply, so a stopped step takes
  // the failure path below.
  if (session.stop_requested()) reply = run_cancelled();
  const std::string completed_at = infra::codec::now_rfc3339();
  if (reply.ok()) {
    std::string text = std::move(*reply);
    // Completion is handed to the session to announce, whereas a failure is sent directly below.
    session.announce_when_saved(agent_event(progress::Stage::StepComplete, step), kKind);
    return agent_step_run(step.node, step.agent, StepStatus::Completed,
                          std::move(prompts.user_prompt), std::move(text), std::nullopt, started_at,
                          completed_at);
  }
  std::string message = reply.error().display();
  // The event gets a copy of the message, as the step run takes the original afterwards.
  CORVANE_RETURN_IF_ERROR(stage_event::send_step_event(
      session, agent_event(progress::Stage::StepFailed, step, message), kKind, StepStatus::Failed));
  return agent_step_run(step.node, step.agent, StepStatus::Failed, std::move(prompts.user_prompt),
                        std::nullopt, std::move(message), started_at, completed_at);
}

infra::Status load_model(LoadedModel& loaded, std::string_view model, bool use_cloud,
                         const infra::CallContext& tx, std::string_view run_id) {
  if (!use_cloud) {
    progress::StageEvent event;
    event.stage = progress::Stage::ModelSwap;
    event.run_id = std::string(run_id);
    event.detail = "Loading model " + std::string(model);
    CORVANE_RETURN_IF_ERROR(progress::emit_stage(tx, std::move(event)));
  }
  // Set only after the event went out, so the early return above leaves the record untouched.
  loaded.model = std::string(model);
  loaded.use_cloud = use_cloud;
  return infra::ok_status();
}

void release_loaded_model(LoadedModel& loaded, const llm::OllamaEndpoints& endpoints,
                          std::stop_token stop) {
  // Emptying the record first means a second release finds no model and unloads nothing.
  std::optional<std::string> previous = std::exchange(loaded.model, std::nullopt);
  if (previous && !loaded.use_cloud) llm::release_ollama_model(*previous, endpoints, std::move(stop));
  // Reset last, because the unload decision above still reads the flag.
  loaded.use_cloud = false;
}

}  // namespace feature::workflow::step::agent
