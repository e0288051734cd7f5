#pragma once
// Small decisions of the engine: the revision loop, positions in the execution order, the
// pending MCP call read from a step's input, where a resumed run goes on, and the preview of
// an agent node that waits for approval before it runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/agent/store.h"
#include "feature/app_context.h"
#include "feature/skills/types.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/definition.h"
#include "feature/workflow/run.h"
#include "infra/result.h"

namespace infra::storage::sqlite {
class Database;
}

namespace feature::workflow::executor::helpers {

// loopMaxIterations above 0, a loopTargetNodeId, and "NEEDS_REVISION" in the output in any case.
bool needs_revision_loop(const WorkflowNode& node, std::string_view output);

// (position of the loop target in the order, iterations left after this jump), or none.
std::optional<std::pair<std::size_t, std::uint32_t>> revision_loop_target(
    const WorkflowNode& node, std::string_view output, std::optional<std::uint32_t> loop_remaining,
    const std::vector<std::string>& order);

std::optional<std::size_t> order_index_for_node(const std::vector<std::string>& order,
                                                std::string_view node_id);

// {"serverId": text, "toolName": text, "arguments": any} read from the text, else none.
std::optional<PendingMcpCall> pending_mcp_from_input(std::string_view input);

// How many agent and tool nodes, from the start of the order, a resumed run passes over. With
// a resume point whose node is in the order: those before it when nextStepIndex is the
// point's step index, those up to and including it when it is one more (the step was done
// outside the run); otherwise nextStepIndex of them.
std::uint64_t resume_skip_count(const WorkflowDefinition& definition,
                                const std::vector<std::string>& order,
                                std::uint64_t next_step_index,
                                const std::optional<ResumePoint>& resume_at);

// The node at a position of the order, by its id; none past the end or for an unknown id.
const WorkflowNode* node_at(const WorkflowDefinition& definition,
                            const std::vector<std::string>& order, std::size_t position);

// The compact preview JSON of an agent node's prompts, or none when its agent is not found.
infra::Result<std::optional<std::string>> agent_before_preview(
    const WorkflowNode& node, const WorkflowDefinition& workflow,
    const agent::AgentStoreParams& agent_dirs, const WorkflowRun& run,
    std::string_view previous_output, infra::storage::sqlite::Database& storage,
    const skills::SkillsListParams& skills, const feature::AppContext& app,
    const std::optional<std::string>& data_root, const std::optional<std::string>& workspace_root);

}  // namespace feature::workflow::executor::helpers
