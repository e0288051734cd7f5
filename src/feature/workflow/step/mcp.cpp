#include "feature/workflow/step/mcp.h"

#include "feature/workflow/delegation/delegation.h"
#include "feature/workflow/delegation/mcp_approval.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/step/prompt.h"
#include "feature/workflow/step/stage_event.h"
#include "infra/codec/paths.h"
#include "infra/codec/time.h"
#include "infra/log.h"
#include "infra/mcp/client.h"
#include "infra/stop_link.h"

namespace feature::workflow::step::mcp {

namespace {

using infra::AppError;
using infra::Result;
using infra::Status;
using mcp_types::log_mcp_trace;
using mcp_types::mcp_step_run;
using mcp_types::step_stage_event;

constexpr std::string_view kMissingTarget = "mcp agent missing mcpTarget";
constexpr std::string_view kPendingApproval = "pending approval";
constexpr std::string_view kNoApprovalPolicy = "none";

// Sends a stage event and mirrors it in the action log (whose failure is logged).
Status announce(const McpStep& step, progress::Stage stage, StepStatus log_status,
                std::optional<std::string> detail = std::nullopt) {
  return stage_event::send_step_event(
      step.session, step_stage_event(stage, step, std::move(detail), std::nullopt),
      StepKind::Agent, log_status);
}

// The server and tool the step will call, and the name its policy, traces and approval
// record see.
struct ToolChoice {
  std::string server_id;
  std::string call_name;    // empty: the server's first tool
  std::string policy_name;  // what the policy judges and the records show
  bool approved = false;    // the host approved exactly this call
};

// An approval covers the call it was given for: the same server, and the same tool unless the
// target names none (then the approved, listed tool is called by name).
ToolChoice choose_tool(const McpStep& step, const feature::agent::McpTarget& target) {
  const ResumeState& resume = step.session.resume();
  const std::string written = target.tool_name.value_or("");
  ToolChoice choice{target.server_id, written, mcp_types::policy_tool_name(target), false};
  if (!resume.mcp_approved || !resume.pending_mcp_call) return choice;
  const runs::PendingMcpCall& call = *resume.pending_mcp_call;
  const bool same_server = call.server_id == target.server_id;
  const bool same_tool =
      written.empty() ? !call.tool_name.empty() && call.tool_name != mcp_types::kDefaultToolName
                      : call.tool_name == written;
  if (!same_server || !same_tool) return choice;
  choice.call_name = call.tool_name;
  choice.policy_name = call.tool_name;
  choice.approved = true;
  return choice;
}

std::optional<std::string> first_tool_name(infra::mcp::McpClient& clients,
                                           const std::string& server_id,
                                           const std::optional<std::filesystem::path>& workspace,
                                           std::chrono::milliseconds timeout, std::stop_token stop) {
  auto listed = clients.list_tools(server_id, workspace, timeout, std::move(stop));
  if (!listed.ok() || listed->empty()) return std::nullopt;
  return std::move(listed->front());
}

// The host left or the run was stopped: the step ends without an outside executor.
bool step_ended(const StepContext& session) {
  return session.stop_requested() || session.stream().cancel.stop_requested();
}

// The step waits for an outside executor, which can record it once the run has stopped
// executing (its completion holds the run). The park that the step's run leads to saves the
// wait.
Result<StepResult> await_external(const McpStep& step, std::string user_prompt,
                                  std::string started_at) {
  const StepStatus waiting = StepStatus::AwaitingExternal;
  CORVANE_RETURN_IF_ERROR(announce(step, progress::Stage::AwaitingExternal, waiting,
                                   std::string(mcp_types::kAwaitingExternalDetail)));
  return StepResult{.run = mcp_step_run(step, waiting, std::move(user_prompt), std::nullopt,
                                        std::move(started_at))};
}

// A step that its run's stop or the host leaving ended before its tool call went out: no
// further event, and no outside executor is waited for; the step outcome pauses the run.
StepResult cancelled_step(const McpStep& step, std::string user_prompt, std::string started_at) {
  runs::WorkflowStepRun run = mcp_step_run(step, StepStatus::Failed, std::move(user_prompt), std::nullopt,
                                     std::move(started_at));
  run.error = run_cancelled().display();
  return StepResult{.run = std::move(run)};
}

delegation::McpDelegatedTask delegated_task(const McpStep& step, const step::prompt::ResolvedPrompt& prompts,
                                const std::string& started_at) {
  StepContext& session = step.session;
  delegation::McpDelegatedTask task;
  task.run_id = session.run_id();
  task.workflow_id = session.run().workflow_id;
  task.step_index = session.step_index();
  task.node_id = step.node.id;
  task.agent_id = step.agent.id;
  task.agent_name = step.agent.name;
  task.system_prompt = prompts.system_prompt;
  task.user_prompt = prompts.user_prompt;
  task.initial_input = session.run().initial_input;
  task.previous_output = session.previous_output();
  task.workspace_root = session.settings().workspace_root;
  task.status = TaskStatus::Pending;
  task.created_at = started_at;
  task.updated_at = started_at;
  return task;
}

}  // namespace

Result<StepResult> run_mcp_agent_step(const McpStep& step) {
  if (!step.agent.mcp_target) return AppError::invalid_params(std::string(kMissingTarget));
  const feature::agent::McpTarget& target = *step.agent.mcp_target;
  StepContext& session = step.session;
  infra::mcp::McpClient& clients = session.mcp_clients();

  // The host leaving ends the prompts' lookups, connecting and listing, and so does a stop of
  // the run.
  const infra::StopLink stop(session.stream().cancel, session.stop_token());
  CORVANE_ASSIGN_OR_RETURN(prompt::ResolvedPrompt prompts,
                           prompt::build_agent_prompts(session, step.node, step.agent, stop.token()));

  std::string started_at = infra::codec::now_rfc3339();
  CORVANE_RETURN_IF_ERROR(announce(step, progress::Stage::StepStart, StepStatus::Running));

  CORVANE_RETURN_IF_ERROR(delegation::register_delegated_task(session.delegated_steps(), session.runs_dir(),
                                                  delegated_task(step, prompts, started_at)));

  const std::string policy =
      step.agent.mcp_approval.value_or(std::string(mcp_types::kDefaultPolicy));
  const nlohmann::json arguments =
      mcp_types::mcp_tool_args(step, prompts.user_prompt, prompts.system_prompt);
  const auto timeout = infra::mcp::tool_call_timeout(target.timeout_sec);
  const std::optional<std::filesystem::path> workspace =
      infra::codec::decode_path(session.settings().workspace_root);

  ToolChoice choice = choose_tool(step, target);
  // Judge the tool that will run: without a named tool that is the server's first one.
  if (!choice.approved && choice.call_name.empty() && policy != kNoApprovalPolicy) {
    std::optional<std::string> first =
        first_tool_name(clients, choice.server_id, workspace, timeout, stop.token());
    if (step_ended(session)) {
      return cancelled_step(step, std::move(prompts.user_prompt), std::move(started_at));
    }
    // A listing that fails (or finds no tool) is a failed call.
    if (!first) return await_external(step, std::move(prompts.user_prompt), std::move(started_at));
    choice.call_name = choice.policy_name = *first;
  }

  if (!choice.approved && delegation::requires_mcp_approval(policy, choice.policy_name)) {
    log_mcp_trace(step, choice.policy_name, prompts.system_prompt, prompts.user_prompt,
                  std::pair{std::string_view(choice.server_id), kPendingApproval});
    runs::PendingMcpCall call{choice.server_id, choice.policy_name, arguments};
    std::string record = mcp_types::approval_record(step, call);
    return StepResult{.run = mcp_step_run(step, StepStatus::AwaitingMcpApproval, std::move(record),
                                          std::nullopt, std::move(started_at)),
                      .pending_mcp_call = std::move(call)};
  }

  log_mcp_trace(step, choice.policy_name, prompts.system_prompt, prompts.user_prompt,
                std::nullopt);
  // The host leaving or a stop of the run ends connecting and listing; a call already sent runs
  // to its answer or time-out, so that a destructive tool never runs twice: its answer is the
  // step's and the run stops after.
  auto answer = clients.call_tool(choice.server_id, choice.call_name, arguments,
                                  workspace, timeout, stop.token());
  if (!answer.ok() && step_ended(session)) {
    return cancelled_step(step, std::move(prompts.user_prompt), std::move(started_at));
  }
  if (!answer.ok()) {
    // Whatever went wrong, an outside executor can still take the step over.
    return await_external(step, std::move(prompts.user_prompt), std::move(started_at));
  }
  log_mcp_trace(step, choice.policy_name, prompts.system_prompt, prompts.user_prompt,
                std::pair{std::string_view(choice.server_id), std::string_view(*answer)});

  // No outside executor completes the step while its run executes: the answer is the step's.
  if (!delegation::settle_answered_step(session.delegated_steps(), session.run_id(), session.step_index())) {
    infra::log::warn("the answered step's task was gone from the table",
                     {{"runId", session.run_id()}, {"stepIndex", session.step_index()}});
  }
  session.announce_when_saved(step_stage_event(progress::Stage::StepComplete, step, std::nullopt, std::nullopt),
                              StepKind::Agent);
  return StepResult{.run = mcp_step_run(step, StepStatus::Completed, std::move(prompts.user_prompt),
                                        std::move(*answer), std::move(started_at))};
}

}  // namespace feature::workflow::step::mcp
