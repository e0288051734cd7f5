#pragma once
// The workflow engine's records: the stream request, the per-run context handed to every step,
// what a resume carries in, the run loop's input, the step handling's answer, and the one
// routine that saves where a run stands (checkpoint first, then the stored run).
//
// A run executes on one work thread of the stream pool, from its first line to its done line;
// every routine here and in the modules beside it is synchronous and runs there.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/agent/store.h"
#include "feature/api_target/store.h"
#include "feature/app_context.h"
#include "feature/llm/endpoints.h"
#include "feature/llm/ollama_catalog.h"
#include "feature/skills/types.h"
#include "feature/tools/store.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/command_runner.h"
#include "feature/workflow/definition.h"
#include "feature/workflow/run.h"
#include "infra/call_context.h"
#include "infra/codec/record.h"
#include "infra/result.h"
#include "infra/workflow_cancel.h"

namespace feature::workflow::executor {

// Lines that may wait unread before the run waits at its next send.
inline constexpr std::size_t kWorkflowStreamCapacity = 64;

// The body of POST /stream/workflow/execute; also read as an array of the values in this
// order, of which only the first two must be there.
struct WorkflowStreamRequest {
  std::string workflow_id;
  std::string initial_input;
  std::optional<std::string> task_id;
  std::optional<std::string> resume_run_id;
  std::optional<std::string> approval_decision;
  std::optional<std::string> edited_output;
  // JSON null counts as absent.
  std::optional<nlohmann::json> edited_mcp_arguments;
  std::optional<std::string> workspace_root;
  std::optional<std::string> agents_dir;
  std::optional<std::string> workflows_dir;
  std::optional<std::string> bundled_agents_dir;
  std::optional<std::string> bundled_workflows_dir;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
  std::optional<std::string> tools_dir;
  std::optional<std::string> bundled_tools_dir;
  std::optional<std::string> converter_path;
  std::optional<std::string> transcriber_path;
  std::optional<std::string> renderer_path;
  std::optional<std::string> runs_dir;
  std::optional<std::string> data_root;
  std::optional<std::string> api_targets_dir;
  std::optional<std::string> bundled_api_targets_dir;

  static const infra::codec::Record<WorkflowStreamRequest>& record();
};

// Built once per run from the request, after the model catalog was read; every step borrows it.
// Fields are the request's values unchanged: no trimming, checks or defaults.
struct ExecutionContext {
  llm::OllamaCatalog catalog;
  skills::SkillsListParams skills;
  const feature::AppContext& app;
  std::optional<std::filesystem::path> runs_dir;
  std::optional<std::string> workspace_root;
  agent::AgentStoreParams agent_dirs;
  tools::ToolStoreParams tool_dirs;
  std::optional<std::string> converter_path;
  std::optional<std::string> transcriber_path;
  std::optional<std::string> renderer_path;
  std::optional<std::string> data_root;
  api_target::ApiTargetStoreParams api_target_dirs;
  // The workflow cancel as this run sees it: fires for a cancel made after the run began.
  infra::WorkflowCancelFlag::Watch cancel;
  // Where the model calls of the run go.
  llm::OllamaEndpoints endpoints = llm::default_ollama_endpoints();
  // How tool steps run the system's commands; null where no tool step may run.
  const CommandRunner* commands = nullptr;
};

// The workspace root, tools folder and shipped tools folder, each as an optional path.
tools::ToolStoreParams tool_store_params(const WorkflowStreamRequest& request);

ExecutionContext build_execution_context(const feature::AppContext& app,
                                         std::optional<std::filesystem::path> runs_dir,
                                         const WorkflowStreamRequest& request,
                                         llm::OllamaCatalog catalog);

// What a resumed run brings into the loop about the decision it was parked for. The loop
// spends the flags: before_approved on the first agent or tool node that runs, the MCP
// approval once that node has returned.
struct ResumeState {
  std::optional<std::uint32_t> loop_remaining;
  std::optional<nlohmann::json> mcp_arguments;
  // The call the host approved (the checkpoint's pendingMcpCall); phase "mcp_tool" only. The
  // approval covers that server and tool and no other.
  std::optional<PendingMcpCall> pending_mcp_call;
  bool before_approved = false;
  bool mcp_approved = false;

  bool operator==(const ResumeState&) const = default;
};

// The optional checkpoint members only some saves set. Default: all absent.
struct CheckpointExtras {
  std::optional<std::string> approval_phase;  // "before", "after", "mcp_tool"
  // Also the checkpoint's activeNodeId.
  std::optional<std::string> pending_node_id;
  std::optional<PendingMcpCall> pending_mcp_call;
  std::optional<std::uint32_t> loop_remaining;
  std::optional<ResumePoint> resume_at;
};

// The checkpoint a save writes: the run's record, where it stands, and the time of this save.
WorkflowCheckpoint build_checkpoint(const WorkflowRun& run, const std::vector<std::string>& order,
                                    std::uint64_t next_step_index, std::string_view previous_output,
                                    CheckpointExtras extras);

// With a runs folder writes the checkpoint (its error returns before anything is stored), then
// stores the run as the caller left it.
infra::Status save_progress(const feature::AppContext& app,
                            const std::optional<std::filesystem::path>& runs_dir,
                            const WorkflowRun& run, const std::vector<std::string>& order,
                            std::uint64_t next_step_index, std::string_view previous_output,
                            CheckpointExtras extras);

// The step handling's answer to the loop.
struct StepOutcome {
  enum class Kind { Stop, Continue, Jump };
  Kind kind = Kind::Continue;
  // Jump only: the position in the order to go on at and the iterations left.
  std::size_t index = 0;
  std::uint32_t loop_remaining = 0;

  static StepOutcome stop() { return {Kind::Stop}; }
  static StepOutcome next() { return {Kind::Continue}; }
  static StepOutcome jump(std::size_t index, std::uint32_t left) {
    return {Kind::Jump, index, left};
  }
  bool operator==(const StepOutcome&) const = default;
};

// Everything the run loop needs, lent by the run start.
struct RunLoopInput {
  const ExecutionContext& ctx;
  const WorkflowDefinition& definition;
  const std::vector<std::string>& order;
  const std::string& run_id;
  WorkflowRun& run;
  std::string previous_output;
  std::uint64_t step_index = 0;
  std::optional<std::uint32_t> loop_remaining;
  ResumeState& resume;
  // Agent and tool nodes to pass over before one runs.
  std::uint64_t skip_count = 0;
  const infra::CallContext& tx;
  std::optional<std::filesystem::path> runs_dir;
};

// What the loop lends the step handling of one step.
struct StepFlowContext {
  const ExecutionContext& ctx;
  WorkflowRun& run;
  const std::vector<std::string>& order;
  std::string workflow_name;
  std::string run_id;
  const infra::CallContext& tx;
  std::optional<std::filesystem::path> runs_dir;
};

}  // namespace feature::workflow::executor
