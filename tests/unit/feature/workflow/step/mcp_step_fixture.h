#pragma once
// The records an McpStepInput refers to, for the MCP step tests: step `step_index` of run "R"
// of workflow "wf", started with "in", at node `node_id` run by agent `agent_id` ("External").

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/workflow/step/mcp_types.h"

namespace feature::workflow::step::mcp_types {

class McpStepFixture {
 protected:
  McpStepFixture(std::string node_id, std::string agent_id, std::vector<std::string> order)
      : order_(std::move(order)) {
    node_.id = std::move(node_id);
    agent_.id = std::move(agent_id);
    agent_.name = "External";
  }

  McpStepInput step_input(std::string_view previous_output, std::uint64_t step_index) const {
    return McpStepInput{.node = node_,
                        .agent = agent_,
                        .run_id = "R",
                        .workflow_id = "wf",
                        .initial_input = "in",
                        .previous_output = previous_output,
                        .steps = steps_,
                        .skills = skills_,
                        .workflow = workflow_,
                        .execution_order = order_,
                        .step_index = step_index};
  }

  WorkflowNode node_;
  feature::agent::AgentDefinition agent_;
  std::vector<WorkflowStepRun> steps_;
  skills::SkillsListParams skills_;
  WorkflowDefinition workflow_;
  std::vector<std::string> order_;
};

}  // namespace feature::workflow::step::mcp_types
