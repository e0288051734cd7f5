#include "feature/workflow/step/agent.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "feature/llm/chat.h"
#include "feature/llm/unload.h"
#include "feature/masking/mask.h"
#include "feature/workflow/artifacts.h"
#include "feature/workflow/audit_store.h"
#include "feature/workflow/step/prompt.h"
#include "feature/workflow/trace.h"
#include "infra/codec/time.h"

namespace feature::workflow::step::agent {

namespace {

// The replacement map as sorted JSON text; "{}" when it cannot be written.
std::string replacement_map_text(const std::map<std::string, std::string>& replacements) {
  try {
    return nlohmann::json(replacements).dump();
  } catch (const nlohmann::json::exception&) {
    return "{}";
  }
}

infra::Status send_and_log(const infra::CallContext& tx, const StageEvent& event,
                           std::string_view status,
                           const std::optional<std::filesystem::path>& runs_dir) {
  CORVANE_RETURN_IF_ERROR(emit_stage(tx, event));
  (void)log_stage(runs_dir, event, std::string("agent"), std::string(status));
  return infra::ok_status();
}

}  // namespace

WorkflowStepRun build_step_run(const StepInput& input, std::string status, std::string input_text,
                               std::optional<std::string> output, std::optional<std::string> error,
                               std::string started_at, std::string completed_at) {
  WorkflowStepRun run;
  run.node_id = input.node.id;
  run.agent_id = input.agent.id;
  run.agent_name = input.agent.name;
  run.status = std::move(status);
  run.input = std::move(input_text);
  run.output = std::move(output);
  run.error = std::move(error);
  run.started_at = std::move(started_at);
  run.completed_at = std::move(completed_at);
  return run;
}

StageEvent step_stage_event(std::string_view stage, const StepInput& input,
                            std::optional<std::string> detail, std::optional<std::string> output) {
  StageEvent event;
  event.stage = std::string(stage);
  event.run_id = std::string(input.run_id);
  event.step_index = input.step_index;
  event.node_id = input.node.id;
  event.agent_name = input.agent.name;
  event.output = std::move(output);
  event.detail = std::move(detail);
  return event;
}

infra::Result<WorkflowStepRun> run_agent_step(const feature::AppContext& app, StepInput input,
                                              const infra::CallContext& tx) {
  if (!input.storage) return infra::AppError::storage("storage is not available");
  CORVANE_ASSIGN_OR_RETURN(
      step::prompt::ResolvedPrompt prompts,
      step::prompt::build_agent_prompts(input.node, input.agent, input.workflow, input.initial_input,
                                  input.previous_output, input.task_id, *input.storage,
                                  input.skills, app, input.data_root, input.workspace_root,
                                  input.endpoints));
  const std::string started_at = infra::codec::now_rfc3339();
  CORVANE_RETURN_IF_ERROR(send_and_log(tx, step_stage_event("step_start", input, std::nullopt,
                                                            std::nullopt),
                                       "running", input.runs_dir));
  const StepTrace trace{.backend = "ollama",
                        .model = input.model,
                        .system_prompt = prompts.system_prompt,
                        .user_prompt = prompts.user_prompt,
                        .mcp = std::nullopt,
                        .use_cloud = input.use_cloud};
  (void)log_step_trace(input.runs_dir, input.run_id, input.step_index, input.node.id, trace);

  std::string to_send;
  if (input.use_cloud) {
    CORVANE_ASSIGN_OR_RETURN(feature::masking::MaskResult masked, feature::masking::mask_text(prompts.user_prompt));
    CORVANE_RETURN_IF_ERROR(insert_outbound_audit(*input.storage, 
        input.run_id, static_cast<std::int64_t>(input.step_index), input.node.id, input.agent.id,
        input.agent.model, true, masked.masked, replacement_map_text(masked.replacements)));
    to_send = std::move(masked.masked);
  } else {
    to_send = prompts.user_prompt;
  }

  llm::StreamContext context{.node_id = input.node.id, .step_index = input.step_index};
  infra::Result<std::string> reply =
      llm::stream_ollama_chat(input.model, prompts.system_prompt, to_send, input.use_cloud,
                              std::move(context), tx, input.cancel, input.endpoints);
  const std::string completed_at = infra::codec::now_rfc3339();
  if (reply.ok()) {
    std::string text = std::move(*reply);
    CORVANE_RETURN_IF_ERROR(send_and_log(
        tx, step_stage_event("step_complete", input, std::nullopt, text), "completed",
        input.runs_dir));
    return build_step_run(input, "completed", std::move(prompts.user_prompt), std::move(text),
                          std::nullopt, started_at, completed_at);
  }
  std::string message = reply.error().display();
  CORVANE_RETURN_IF_ERROR(send_and_log(
      tx, step_stage_event("step_failed", input, message, std::nullopt), "failed",
      input.runs_dir));
  return build_step_run(input, "failed", std::move(prompts.user_prompt), std::nullopt,
                        std::move(message), started_at, completed_at);
}

infra::Status swap_model_if_needed(LoadedModel& loaded, std::string_view model, bool use_cloud,
                                   const infra::CallContext& tx, std::string_view run_id,
                                   const llm::OllamaEndpoints& endpoints) {
  if (loaded.model && *loaded.model == model && loaded.use_cloud == use_cloud) {
    return infra::ok_status();
  }
  std::optional<std::string> previous = std::exchange(loaded.model, std::nullopt);
  // An unload is finished once begun: the call's token is not passed on.
  if (previous && !loaded.use_cloud) (void)llm::unload_ollama_model(*previous, endpoints);
  if (!use_cloud) {
    StageEvent event;
    event.stage = "model_swap";
    event.run_id = std::string(run_id);
    event.detail = previous ? "Swapping model " + *previous + " \u2192 " + std::string(model)
                            : "Loading model " + std::string(model);
    CORVANE_RETURN_IF_ERROR(emit_stage(tx, std::move(event)));
  }
  loaded.model = std::string(model);
  loaded.use_cloud = use_cloud;
  return infra::ok_status();
}

void release_loaded_model(LoadedModel& loaded, const llm::OllamaEndpoints& endpoints) {
  std::optional<std::string> previous = std::exchange(loaded.model, std::nullopt);
  if (previous && !loaded.use_cloud) (void)llm::unload_ollama_model(*previous, endpoints);
  loaded.use_cloud = false;
}

}  // namespace feature::workflow::step::agent
