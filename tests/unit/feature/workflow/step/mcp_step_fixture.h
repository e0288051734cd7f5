#pragma once
// The run an MCP-backed step belongs to, for the MCP step tests: step `step_index` of run "R"
// of workflow "wf", started with "in", at node `node_id` run by agent `agent_id` ("External"),
// as a run session over the fixture's context, folders and resume state makes it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/app_context.h"
#include "feature/workflow/executor/context.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/step/mcp_types.h"
#include "support/app_context.h"
#include "support/test_stream.h"

namespace feature::workflow::step::mcp_types {

class McpStepFixture {
 protected:
  McpStepFixture(std::string node_id, std::string agent_id, std::vector<std::string> order)
      : order_(std::move(order)) {
    node_.id = std::move(node_id);
    agent_.id = std::move(agent_id);
    agent_.name = "External";
  }

  // The step handed `previous_output`; its session (sending on `tx`) replaces the one made before.
  McpStep step_input(std::string_view previous_output, std::uint64_t step_index,
                     const infra::CallContext& tx) {
    session_.reset();
    ctx_.reset();
    executor::WorkflowStreamRequest request;
    request.workflow_id = "wf";
    request.workspace_root = workspace_root_;
    ctx_.emplace(executor::build_execution_context(app_, runs_dir_, request, {}));
    executor::RunState state;
    state.run.id = "R";
    state.run.workflow_id = "wf";
    state.run.initial_input = "in";
    state.run.steps = steps_;
    state.previous_output = std::string(previous_output);
    state.step_index = step_index;
    state.resume = resume_;
    state.resume.loop_remaining = loop_remaining_;
    session_.emplace(*ctx_, workflow_, order_, std::move(state), tx);
    return McpStep{*session_, node_, agent_};
  }
  McpStep step_input(std::string_view previous_output, std::uint64_t step_index) {
    return step_input(previous_output, step_index, stream_.call());
  }

  const std::shared_ptr<feature::AppContext> owned_app_ = test_support::make_app_context();
  feature::AppContext& app_ = *owned_app_;
  definition::WorkflowNode node_;
  feature::agent::AgentDefinition agent_;
  std::vector<runs::WorkflowStepRun> steps_;
  definition::WorkflowDefinition workflow_;
  std::vector<std::string> order_;
  std::optional<std::string> workspace_root_;
  std::optional<std::filesystem::path> runs_dir_;
  // What the host approved, as a resume brings it in.
  executor::ResumeState resume_;
  std::optional<std::uint32_t> loop_remaining_;
  test_support::TestStream stream_{64};
  std::optional<executor::ExecutionContext> ctx_;
  std::optional<executor::RunSession> session_;
};

}  // namespace feature::workflow::step::mcp_types
