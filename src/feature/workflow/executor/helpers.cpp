/*
 * Answers the run loop's questions about where to go next, mostly by pure lookups over the
 * definition and the execution order. A revision jump is decided by scanning a step's output for a
 * marker and spending one unit of a budget. A resume is turned into a number of executable nodes
 * to pass over, found by node id rather than by trusting the step index alone. The preview
 * function is the exception: it loads an agent and builds its prompts, so it can return an error.
 */
#include "feature/workflow/executor/helpers.h"

#include <nlohmann/json.hpp>

#include "feature/workflow/graph/node_kind.h"
#include "feature/workflow/step/prompt.h"
#include "infra/codec/json_reader.h"
#include "infra/storage/sqlite/database.h"

namespace feature::workflow::executor::helpers {

namespace prompt = step::prompt;

namespace {

// Matches the marker anywhere in the text, folding ASCII letters to upper case by hand so that the
// locale plays no part. "needs_revision: fix" matches at offset 0; "NEEDS REVISION" breaks off at
// the sixth character, where a space meets the underscore.
bool contains_marker(std::string_view output) {
  static constexpr std::string_view kMarker = "NEEDS_REVISION";
  if (output.size() < kMarker.size()) return false;
  for (std::size_t i = 0; i + kMarker.size() <= output.size(); ++i) {
    std::size_t j = 0;
    while (j < kMarker.size()) {
      char c = output[i + j];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != kMarker[j]) break;
      ++j;
    }
    if (j == kMarker.size()) return true;
  }
  return false;
}

bool is_step_node(const WorkflowDefinition& definition, std::string_view id) {
  for (const WorkflowNode& node : definition.nodes) {
    // The first node with the id decides; an id missing from the definition counts as not
    // executable.
    if (node.id == id) return graph::is_executable_kind(graph::WorkflowNodeKind::from_text(node.type));
  }
  return false;
}

}  // namespace

bool needs_revision_loop(const WorkflowNode& node, std::string_view output) {
  return node.data.loop_max_iterations && *node.data.loop_max_iterations > 0 &&
         node.data.loop_target_node_id && contains_marker(output);
}

std::optional<std::pair<std::size_t, std::uint32_t>> revision_loop_target(
    const WorkflowNode& node, std::string_view output, std::optional<std::uint32_t> loop_remaining,
    const std::vector<std::string>& order) {
  if (!needs_revision_loop(node, output)) return std::nullopt;
  // A stored budget wins over the node's maximum, even when it is 0; the maximum applies just to a
  // run that has no budget yet. With a maximum of 3 and the result passed back in, the jumps
  // return 2, 1 and 0, and the fourth request gets none.
  const std::uint32_t budget = loop_remaining.value_or(node.data.loop_max_iterations.value_or(0));
  if (budget == 0) return std::nullopt;
  // The target can be dereferenced because needs_revision_loop has already required it. A target
  // outside the order means no jump.
  std::optional<std::size_t> position = order_index_for_node(order, *node.data.loop_target_node_id);
  if (!position) return std::nullopt;
  return std::make_pair(*position, budget - 1);
}

std::optional<std::size_t> order_index_for_node(const std::vector<std::string>& order,
                                                std::string_view node_id) {
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == node_id) return i;
  }
  return std::nullopt;
}

std::optional<PendingMcpCall> pending_mcp_from_input(std::string_view input) {
  // Called with exceptions off, so malformed text yields a discarded value instead of a throw; a
  // step's input is often plain text.
  nlohmann::json value = nlohmann::json::parse(input, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto server = value.find("serverId");
  auto tool = value.find("toolName");
  auto arguments = value.find("arguments");
  // The arguments key must be present, but its value may be any JSON, null included.
  if (server == value.end() || !server->is_string() || tool == value.end() || !tool->is_string() ||
      arguments == value.end()) {
    return std::nullopt;
  }
  return PendingMcpCall{server->get<std::string>(), tool->get<std::string>(), *arguments};
}

std::uint64_t resume_skip_count(const WorkflowDefinition& definition,
                                const std::vector<std::string>& order,
                                std::uint64_t next_step_index,
                                const std::optional<ResumePoint>& resume_at) {
  if (!resume_at) return next_step_index;
  const std::optional<std::size_t> position = order_index_for_node(order, resume_at->node_id);
  if (!position) return next_step_index;
  // Tells whether the resume node itself is already done. An index that fits neither case means
  // the point does not belong to this checkpoint position, so the plain index is used.
  bool through = false;
  if (next_step_index == resume_at->step_index + 1) {
    through = true;
  } else if (next_step_index != resume_at->step_index) {
    return next_step_index;
  }
  // Counts executable nodes only, since the order may hold others. Take the order start, A, B with
  // start not executable and the point at B, step 1: next index 1 gives 1, so B runs; next index 2
  // gives 2, so B is passed over. A point at A with step 2 and next index 2 gives 0, which an
  // index alone could not tell after a jump back.
  std::uint64_t steps = 0;
  const std::size_t end = through ? *position + 1 : *position;
  for (std::size_t i = 0; i < end; ++i) {
    if (is_step_node(definition, order[i])) ++steps;
  }
  return steps;
}

const WorkflowNode* node_at(const WorkflowDefinition& definition,
                            const std::vector<std::string>& order, std::size_t position) {
  if (position >= order.size()) return nullptr;
  for (const WorkflowNode& node : definition.nodes) {
    // Points into definition.nodes, so it must not outlive the definition or a change to that
    // vector.
    if (node.id == order[position]) return &node;
  }
  return nullptr;
}

infra::Result<std::optional<std::string>> agent_before_preview(
    const WorkflowNode& node, const WorkflowDefinition& workflow,
    const agent::AgentStoreParams& agent_dirs, const WorkflowRun& run,
    std::string_view previous_output, infra::storage::sqlite::Database& storage,
    const skills::SkillsListParams& skills, const feature::AppContext& app,
    const std::optional<std::string>& data_root, const std::optional<std::string>& workspace_root) {
  const std::string agent_id = node.data.agent_id.value_or("");
  CORVANE_ASSIGN_OR_RETURN(std::optional<agent::AgentDefinition> agent,
                           agent::get_agent(agent_id, agent_dirs));
  // An unknown agent is a success without a preview, unlike a failed lookup or prompt build, which
  // is returned as an error.
  if (!agent) return std::optional<std::string>();
  CORVANE_ASSIGN_OR_RETURN(
      prompt::ResolvedPrompt prompts,
      prompt::build_agent_prompts(node, *agent, workflow, run.initial_input, previous_output,
                                  run.task_id, storage, skills, app, data_root, workspace_root));
  return std::optional<std::string>(
      prompt::approval_preview_json("before", node.id, agent->name, agent->model, prompts));
}

}  // namespace feature::workflow::executor::helpers
