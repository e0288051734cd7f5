#include "feature/workflow/step/mcp.h"

#include "feature/app_context.h"
#include "feature/workflow/artifacts.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/delegation_table.h"
#include "feature/workflow/events.h"
#include "feature/workflow/mcp_approval.h"
#include "feature/workflow/step/prompt.h"
#include "infra/codec/time.h"
#include "infra/log.h"
#include "infra/mcp/client.h"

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

// Sends a stage event and mirrors it in the action log (whose failure is ignored).
Status announce(const infra::CallContext& tx, const McpStepInput& input, std::string stage,
                std::string_view log_status, std::optional<std::string> detail = std::nullopt,
                std::optional<std::string> output = std::nullopt) {
  StageEvent event =
      step_stage_event(std::move(stage), input, std::move(detail), std::move(output));
  CORVANE_RETURN_IF_ERROR(tx.send_line(stage_line(event)));
  (void)log_stage(input.runs_dir, event, std::string("agent"), std::string(log_status));
  return infra::ok_status();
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
ToolChoice choose_tool(const McpStepInput& input, const feature::agent::McpTarget& target) {
  const std::string written = target.tool_name.value_or("");
  ToolChoice choice{target.server_id, written, mcp_types::policy_tool_name(target), false};
  if (!input.mcp_approved || !input.approved_call) return choice;
  const PendingMcpCall& call = *input.approved_call;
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

std::optional<std::string> first_tool_name(const feature::AppContext& app,
                                           const std::string& server_id,
                                           const std::optional<std::filesystem::path>& workspace) {
  auto listed = app.mcp_clients->test_server(server_id, workspace);
  if (!listed.ok()) return std::nullopt;
  const nlohmann::json& tools = (*listed)["tools"];
  if (!tools.is_array() || tools.empty() || !tools.front().is_string()) return std::nullopt;
  return tools.front().get<std::string>();
}

WorkflowCheckpoint awaiting_external_checkpoint(const McpStepInput& input) {
  WorkflowCheckpoint checkpoint;
  checkpoint.run_id = std::string(input.run_id);
  checkpoint.workflow_id = std::string(input.workflow_id);
  checkpoint.next_step_index = input.step_index;
  checkpoint.active_node_id = input.node.id;
  checkpoint.initial_input = std::string(input.initial_input);
  checkpoint.previous_output = std::string(input.previous_output);
  checkpoint.completed_steps = input.steps;
  checkpoint.execution_order = input.execution_order;
  checkpoint.status = "awaiting_external";
  checkpoint.updated_at = infra::codec::now_rfc3339();
  checkpoint.pending_node_id = input.node.id;
  // Like every save of the run, so that a resume neither loses nor refills the revision budget.
  checkpoint.loop_remaining = input.loop_remaining;
  checkpoint.resume_at = ResumePoint{input.node.id, input.step_index};
  return checkpoint;
}

// The step waits for an outside executor. Its checkpoint is written only while state.json has
// not moved past the step: an executor that completed the step first keeps its record.
Result<WorkflowStepRun> await_external(const McpStepInput& input, std::string user_prompt,
                                       std::string started_at, const infra::CallContext& tx) {
  if (input.runs_dir) {
    auto lock = lock_checkpoint(*input.runs_dir, input.run_id);
    if (checkpoint_moved_past(*input.runs_dir, input.run_id, input.step_index)) {
      infra::log::warn("an outside executor recorded the step first; its record stands",
                       {{"runId", input.run_id}, {"stepIndex", input.step_index}});
    } else {
      CORVANE_RETURN_IF_ERROR(
          write_checkpoint(*input.runs_dir, awaiting_external_checkpoint(input)));
    }
  }
  CORVANE_RETURN_IF_ERROR(announce(tx, input, "awaiting_external", "awaiting_external",
                                   std::string(mcp_types::kAwaitingExternalDetail)));
  return mcp_step_run(input, "awaiting_external", std::move(user_prompt), std::nullopt,
                      std::move(started_at));
}

}  // namespace

Result<WorkflowStepRun> run_mcp_agent_step(const feature::AppContext& app, McpStepInput input,
                                           const infra::CallContext& tx) {
  if (!input.agent.mcp_target) return AppError::invalid_params(std::string(kMissingTarget));
  const feature::agent::McpTarget& target = *input.agent.mcp_target;

  CORVANE_ASSIGN_OR_RETURN(
      prompt::ResolvedPrompt prompts,
      prompt::build_agent_prompts(input.node, input.agent, input.workflow, input.initial_input,
                                  input.previous_output, input.task_id, *app.database, input.skills,
                                  app, input.data_root, input.workspace_root, input.endpoints));

  std::string started_at = infra::codec::now_rfc3339();
  CORVANE_RETURN_IF_ERROR(announce(tx, input, "step_start", "running"));

  McpDelegatedTask task;
  task.run_id = std::string(input.run_id);
  task.workflow_id = std::string(input.workflow_id);
  task.step_index = input.step_index;
  task.node_id = input.node.id;
  task.agent_id = input.agent.id;
  task.agent_name = input.agent.name;
  task.system_prompt = prompts.system_prompt;
  task.user_prompt = prompts.user_prompt;
  task.initial_input = std::string(input.initial_input);
  task.previous_output = std::string(input.previous_output);
  task.workspace_root = input.workspace_root;
  task.status = "pending";
  task.created_at = started_at;
  task.updated_at = started_at;
  std::optional<std::string> runs_dir_text;
  if (input.runs_dir) runs_dir_text = input.runs_dir->string();
  CORVANE_RETURN_IF_ERROR(
      register_delegated_task(*app.mcp_state, runs_dir_text, std::move(task)));

  const std::string policy =
      input.agent.mcp_approval.value_or(std::string(mcp_types::kDefaultPolicy));
  const nlohmann::json arguments =
      mcp_types::mcp_tool_args(input, prompts.user_prompt, prompts.system_prompt);
  const auto timeout = infra::mcp::tool_call_timeout(target.timeout_sec);
  std::optional<std::filesystem::path> workspace;
  if (input.workspace_root) workspace = *input.workspace_root;

  ToolChoice choice = choose_tool(input, target);
  // Judge the tool that will run: without a named tool that is the server's first one.
  if (!choice.approved && choice.call_name.empty() && policy != kNoApprovalPolicy) {
    std::optional<std::string> first = first_tool_name(app, choice.server_id, workspace);
    // A listing that fails (or finds no tool) is a failed call.
    if (!first)
      return await_external(input, std::move(prompts.user_prompt), std::move(started_at), tx);
    choice.call_name = choice.policy_name = *first;
  }

  if (!choice.approved && requires_mcp_approval(policy, choice.policy_name)) {
    log_mcp_trace(input, choice.policy_name, prompts.system_prompt, prompts.user_prompt,
                  std::pair{std::string_view(choice.server_id), kPendingApproval});
    return mcp_step_run(
        input, "awaiting_mcp_approval",
        mcp_types::approval_record(input, choice.server_id, choice.policy_name, arguments),
        std::nullopt, std::move(started_at));
  }

  log_mcp_trace(input, choice.policy_name, prompts.system_prompt, prompts.user_prompt,
                std::nullopt);
  // The call is not tied to the host's connection: a run goes on until its next send.
  auto answer =
      app.mcp_clients->call_tool(choice.server_id, choice.call_name, arguments, workspace, timeout);
  if (!answer.ok()) {
    // Whatever went wrong, an outside executor can still take the step over.
    return await_external(input, std::move(prompts.user_prompt), std::move(started_at), tx);
  }
  log_mcp_trace(input, choice.policy_name, prompts.system_prompt, prompts.user_prompt,
                std::pair{std::string_view(choice.server_id), std::string_view(*answer)});

  // An outside executor may have completed the step while the tool ran; taking the task
  // settles who was first.
  auto taken = app.mcp_state->take_task(input.run_id, input.step_index);
  if (!taken.ok()) {
    infra::log::warn("an outside executor completed the step first; the tool's answer is dropped",
                     {{"runId", input.run_id}, {"stepIndex", input.step_index}});
    return await_external(input, std::move(prompts.user_prompt), std::move(started_at), tx);
  }
  CORVANE_RETURN_IF_ERROR(
      app.mcp_state->finish_taken_task(input.run_id, input.step_index, taken->ticket, "completed"));
  CORVANE_RETURN_IF_ERROR(announce(tx, input, "step_complete", "completed", std::nullopt, *answer));
  return mcp_step_run(input, "completed", std::move(prompts.user_prompt), std::move(*answer),
                      std::move(started_at));
}

}  // namespace feature::workflow::step::mcp
