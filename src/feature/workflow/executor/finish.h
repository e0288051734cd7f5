#pragma once
// Parking a run: for the host's approval, for an outside executor, or paused after a
// cancellation. Each stores a copy of the run with its new status (the run's task ends right
// after), writes the checkpoint a resume reads, and ends the stream with the done event.
// Every save records where the run goes on and the revision budget it has left.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/app_context.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/definition.h"
#include "feature/workflow/executor/state.h"
#include "feature/workflow/graph/node_kind.h"
#include "feature/workflow/run.h"
#include "infra/call_context.h"
#include "infra/result.h"

namespace feature::workflow::executor::finish {

struct ApprovalRequest {
  std::optional<std::uint32_t> loop_remaining;
  std::string node_id;
  std::string phase;  // "before", "after", "mcp_tool"
  std::optional<std::string> preview;
  std::optional<std::string> output;
  // The event's and the log entry's step index.
  std::uint64_t step_index = 0;
  const PendingMcpCall* pending_mcp_call = nullptr;
};

// Stored "paused", done "cancelled". `resume_node` is the node the run goes on at.
infra::Status finish_paused(const feature::AppContext& app,
                            const std::optional<std::filesystem::path>& runs_dir,
                            const WorkflowRun& run, const std::vector<std::string>& order,
                            std::uint64_t step_index, std::string_view previous_output,
                            const infra::CallContext& tx, std::optional<std::uint32_t> loop_remaining,
                            const std::string& resume_node);

// Parks the run before `node` runs; an agent node's approval shows its prompts.
infra::Status request_before_approval(const ExecutionContext& ctx,
                                      const WorkflowDefinition& definition,
                                      const WorkflowNode& node, const graph::WorkflowNodeKind& kind,
                                      const WorkflowRun& run, const std::vector<std::string>& order,
                                      const std::optional<std::filesystem::path>& runs_dir,
                                      std::uint64_t step_index, std::string_view previous_output,
                                      std::optional<std::uint32_t> loop_remaining,
                                      const infra::CallContext& tx);

// Stored "awaiting_approval" with the approval in the checkpoint; "approval_requested" in the
// action log; the "awaiting_approval" stage and done events.
infra::Status finish_awaiting_approval(const feature::AppContext& app,
                                       const std::optional<std::filesystem::path>& runs_dir,
                                       const WorkflowRun& run, const std::vector<std::string>& order,
                                       std::uint64_t next_step_index,
                                       std::string_view previous_output,
                                       const ApprovalRequest& request,
                                       const infra::CallContext& tx);

// Stored "awaiting_external" with the node pending; the stage and done events.
infra::Status finish_awaiting_external(const feature::AppContext& app,
                                       const std::optional<std::filesystem::path>& runs_dir,
                                       const WorkflowRun& run, const std::vector<std::string>& order,
                                       std::uint64_t step_index, std::string_view previous_output,
                                       const std::string& node_id, const infra::CallContext& tx,
                                       std::optional<std::uint32_t> loop_remaining);

}  // namespace feature::workflow::executor::finish
