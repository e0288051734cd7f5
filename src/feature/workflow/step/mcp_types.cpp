/*
 * Turns one MCP-backed step into the data its run needs: the tool-call arguments, the approval
 * text, the step run, the stage event and the prompt trace. The functions share no changing state:
 * they read the borrowed step and its session and return new values, except the trace, which goes
 * to the runs folder. Two private structs fix the JSON keys through codec records, one for the
 * arguments and one for the approval text. Arguments held in the session's resume state take
 * precedence over newly built ones.
 */
#include "feature/workflow/step/mcp_types.h"

#include "feature/workflow/best_effort.h"
#include "feature/workflow/delegation/delegation.h"
#include "feature/workflow/runs/trace.h"
#include "feature/workflow/step/agent.h"
#include "feature/workflow/step/stage_event.h"
#include "infra/codec/record.h"
#include "infra/codec/time.h"

namespace feature::workflow::step::mcp_types {

namespace {

namespace codec = infra::codec;

// The arguments a step's own tool call carries, unless the host approved others.
struct ToolArguments {
  std::string context_uri;
  std::string prompt;
  std::string run_id;
  std::uint64_t step_index = 0;
  std::string system_prompt;
  // Absent::write_null keeps the key in the JSON when there is no workspace, so a tool sees
  // "workspaceRoot": null and not a missing member.
  std::optional<std::string> workspace_root;

  // The record is a function-local static: built once, on first use, with initialization that is
  // safe across threads, and then handed out by reference.
  static const codec::Record<ToolArguments>& record() {
    using A = ToolArguments;
    static const codec::Record<A> r{
        "ToolArguments",
        {
            codec::required("contextUri", &A::context_uri),
            codec::required("prompt", &A::prompt),
            codec::required("runId", &A::run_id),
            codec::required("stepIndex", &A::step_index),
            codec::required("systemPrompt", &A::system_prompt),
            codec::optional("workspaceRoot", &A::workspace_root, codec::Absent::write_null),
        }};
    return r;
  }
};

// What the host is shown of a tool call it is asked to approve; keys sorted.
struct ApprovalRecord {
  std::string agent_name;
  nlohmann::json arguments;
  // approval_record leaves this member out of its initializer, so this default is what gets
  // written as the phase.
  AnyApprovalPhase phase = ApprovalPhase::McpTool;
  std::string server_id;
  std::string tool_name;

  static const codec::Record<ApprovalRecord>& record() {
    using A = ApprovalRecord;
    static const codec::Record<A> r{"ApprovalRecord",
                                    {
                                        codec::required("agentName", &A::agent_name),
                                        codec::required("arguments", &A::arguments),
                                        codec::required("phase", &A::phase),
                                        codec::required("serverId", &A::server_id),
                                        codec::required("toolName", &A::tool_name),
                                    }};
    return r;
  }
};

}  // namespace

// The header's extern declaration gives this constant external linkage; a namespace-scope const
// without it would be private to this source.
const std::string_view kAwaitingExternalDetail =
    "awaiting external MCP executor \u2014 use workflow_step_complete via MCP";

std::string policy_tool_name(const feature::agent::McpTarget& target) {
  // An empty tool name counts as no name: both a missing toolName and "" give "default".
  // choose_tool compares against that same constant, so the placeholder is not mistaken for a tool
  // the server listed.
  if (target.tool_name && !target.tool_name->empty()) return *target.tool_name;
  return std::string(kDefaultToolName);
}

nlohmann::json mcp_tool_args(const McpStep& step, std::string_view user_prompt,
                             std::string_view system_prompt) {
  const StepContext& session = step.session;
  // Approved arguments are returned whole and the two prompts passed in are ignored, so the call
  // carries what the host saw even if the prompts have come out differently on the resumed run.
  if (session.resume().mcp_arguments) return *session.resume().mcp_arguments;
  // Designated initializers must follow the order in which the struct declares its members, so a
  // new argument needs the same place here, in the struct and a line in the record.
  return codec::encode_json(ToolArguments{
      .context_uri = delegation::context_uri(session.run_id(), session.step_index()),
      .prompt = std::string(user_prompt),
      .run_id = session.run_id(),
      .step_index = session.step_index(),
      .system_prompt = std::string(system_prompt),
      .workspace_root = session.settings().workspace_root,
  });
}

std::string approval_record(const McpStep& step, const runs::PendingMcpCall& call) {
  // The call's members are copied, not moved: run_mcp_agent_step still has to move the same call
  // into its result after this text is made.
  const ApprovalRecord record{
      .agent_name = step.agent.name,
      .arguments = call.arguments,
      .server_id = call.server_id,
      .tool_name = call.tool_name,
  };
  std::string text;
  codec::append_sorted_json_text(text, record);
  return text;
}

runs::WorkflowStepRun mcp_step_run(const McpStep& step, StepStatus status, std::string input_text,
                             std::optional<std::string> output, std::string started_at) {
  // The last argument is the time of this call, whatever the status, so a step that only starts to
  // wait for approval or for an executor is stamped with it as well.
  return agent::agent_step_run(step.node, step.agent, status, std::move(input_text),
                               std::move(output), std::nullopt, std::move(started_at),
                               infra::codec::now_rfc3339());
}

progress::StageEvent step_stage_event(progress::Stage stage, const McpStep& step,
                            std::optional<std::string> detail, std::optional<std::string> output) {
  progress::StageEvent event = stage_event::step_stage_event(stage, step.session, step.node, step.agent.name,
                                                   std::move(detail), std::move(output));
  // An outside executor's step names its workflow, so a host can find the run it belongs to.
  event.workflow_id = step.session.run().workflow_id;
  return event;
}

void log_mcp_trace(const McpStep& step, std::string_view tool_name,
                   std::string_view system_prompt, std::string_view user_prompt,
                   std::optional<std::pair<std::string_view, std::string_view>> server_and_response) {
  runs::StepTrace trace;
  trace.backend = "mcp";
  trace.model = tool_name;
  trace.system_prompt = system_prompt;
  trace.user_prompt = user_prompt;
  // The pair holds the server id first and the response text second. An answered step leaves two
  // traces, one without the pair before the call and one with the answer; a step parked for
  // approval leaves one whose response reads "pending approval".
  if (server_and_response) {
    trace.mcp = runs::StepTrace::Mcp{server_and_response->first, tool_name, server_and_response->second};
  }
  // The trace serves the run folder's record only; the step goes on without it.
  const StepContext& session = step.session;
  warn_if_failed(runs::log_step_trace(session.runs_dir(), session.run_id(), session.step_index(),
                                step.node.id, trace),
                 "prompt trace not written", session.run_id());
}

}  // namespace feature::workflow::step::mcp_types
