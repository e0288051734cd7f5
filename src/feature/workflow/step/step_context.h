#pragma once
// StepContext: what a step may know of the run it is a step of, the few services it may use,
// and what it may ask of the run. The run session implements it; a step sees nothing else of
// the executor or the process, and changes nothing of where the run stands: the run loop moves
// the run on from what the step returns.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "feature/agent/store.h"
#include "feature/api_target/requests.h"
#include "feature/llm/endpoints.h"
#include "feature/llm/ollama_catalog.h"
#include "feature/skills/types.h"
#include "feature/tools/store.h"
#include "feature/workflow/command_runner.h"
#include "feature/workflow/definition/definition.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"
#include "infra/call_context.h"
#include "infra/errors.h"
#include "infra/result.h"

namespace infra::mcp {
class McpClient;
}
namespace infra::storage::sqlite {
class Database;
}
namespace feature::workflow::delegation {
class McpRuntimeState;
}

namespace feature::workflow::step {

// What a run's request names for its steps, read once as the run starts: the model catalog,
// the folders and the programs, as the request gave them (no trimming, checks or defaults), and
// where the model calls go.
struct StepSettings {
  llm::OllamaCatalog catalog;
  skills::SkillsListParams skills;
  std::optional<std::string> workspace_root;
  agent::AgentStoreParams agent_dirs;
  tools::ToolStoreParams tool_dirs;
  std::optional<std::string> converter_path;
  std::optional<std::string> transcriber_path;
  std::optional<std::string> renderer_path;
  std::optional<std::string> data_root;
  // As texts: a probe step hands them to the command as the request gave them.
  api_target::ApiTargetStoreInput api_target_dirs;
  llm::OllamaEndpoints endpoints;
};

// What a resumed run brings into the loop about the decision it was parked for. The loop
// spends the flags: before_approved on the first agent or tool node that runs, the MCP
// approval once that node has returned.
struct ResumeState {
  std::optional<std::uint32_t> loop_remaining;
  std::optional<nlohmann::json> mcp_arguments;
  // The call the host approved (the checkpoint's pendingMcpCall); phase "mcp_tool" only. The
  // approval covers that server and tool and no other.
  std::optional<runs::PendingMcpCall> pending_mcp_call;
  bool before_approved = false;
  bool mcp_approved = false;

  bool operator==(const ResumeState&) const = default;
};

// Internal "workflow cancelled": the failure of a step whose run was stopped while it ran,
// whatever its call answered; the step outcome then pauses the run.
inline infra::AppError run_cancelled() { return infra::AppError::internal("workflow cancelled"); }

class StepContext {
 public:
  virtual ~StepContext() = default;

  // ---- what the step reads of the run ----

  // What the run's request names for its steps.
  virtual const StepSettings& settings() const = 0;
  virtual const definition::WorkflowDefinition& definition() const = 0;
  // The run as the steps before this one left it.
  virtual const runs::WorkflowRun& run() const = 0;
  const std::string& run_id() const { return run().id; }
  // The index the step's events, files and traces carry.
  virtual std::uint64_t step_index() const = 0;
  // The output the step before handed on (the initial input before the first).
  virtual const std::string& previous_output() const = 0;
  // What the host decided about the step on resume.
  virtual const ResumeState& resume() const = 0;
  // The runs folder; none once the run was deleted, so that no file of it is written again.
  virtual const std::optional<std::filesystem::path>& runs_dir() const = 0;

  // ---- its stop ----

  // The run's stream: the host's call (its stop token fires when the host leaves), whose sends
  // also end when the run is stopped.
  virtual const infra::CallContext& stream() const = 0;
  // Fires when the run's work is to stop (a cancel, a delete).
  virtual std::stop_token stop_token() const = 0;
  virtual bool stop_requested() const = 0;

  // ---- the services it uses, lent for the run ----

  // The shared database: prompts look lessons and task documents up there, the cloud audit
  // goes there.
  virtual infra::storage::sqlite::Database& database() const = 0;
  // The outside MCP servers' client.
  virtual infra::mcp::McpClient& mcp_clients() const = 0;
  // The delegated-step table an outside executor takes steps from.
  virtual delegation::McpRuntimeState& delegated_steps() const = 0;
  // How a tool step runs the system's commands. Asked only of a session that has them: the
  // run loop refuses a tool node before its step runs otherwise.
  virtual const CommandRunner& commands() const = 0;
  // The project graph's context for `project` in the request's data root, as a prompt shows
  // it: its report and answers, empty when it has none. A graph query may take minutes; `stop`
  // ends it.
  virtual std::string project_graph_context(const std::optional<std::string>& project,
                                            std::stop_token stop) const = 0;

  // ---- what it may ask for ----

  // A step that completed hands over its "step_complete" event, without its output, and the
  // kind its action-log entry is filed under; they are sent once the step is saved, so the host
  // never sees a step complete that a crash could still lose.
  virtual void announce_when_saved(progress::StageEvent event, StepKind log_kind) = 0;

 protected:
  StepContext() = default;
  StepContext(const StepContext&) = default;
  StepContext& operator=(const StepContext&) = default;
};

}  // namespace feature::workflow::step
