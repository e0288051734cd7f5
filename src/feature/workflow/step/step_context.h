#pragma once
// StepContext: what a step may know of the run it is a step of, and what it may ask of it. The
// run session implements it; a step sees nothing else of the executor, and changes nothing of
// where the run stands: the run loop moves the run on from what the step returns.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "feature/workflow/checkpoint.h"
#include "feature/workflow/definition.h"
#include "feature/workflow/events.h"
#include "feature/workflow/executor/context.h"
#include "feature/workflow/run.h"
#include "infra/call_context.h"
#include "infra/errors.h"
#include "infra/result.h"

namespace feature::workflow::step {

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

// Internal "workflow cancelled": the failure of a step whose run was stopped while it ran,
// whatever its call answered; the step outcome then pauses the run.
inline infra::AppError run_cancelled() { return infra::AppError::internal("workflow cancelled"); }

class StepContext {
 public:
  virtual ~StepContext() = default;

  // ---- what the step reads of the run ----

  // What the run borrows from its request and the process.
  virtual const executor::ExecutionContext& ctx() const = 0;
  virtual const WorkflowDefinition& definition() const = 0;
  // The run as the steps before this one left it.
  virtual const WorkflowRun& run() const = 0;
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

  // ---- what it may ask for ----

  // Saves the checkpoint of a step waiting for an outside executor at `node_id`: stored
  // "awaiting_external" at this step, the node pending (the park then stores the row too).
  virtual infra::Status save_awaiting_external(const std::string& node_id) = 0;
  // A step that completed hands over its "step_complete" event, without its output, and the
  // kind its action-log entry is filed under; they are sent once the step is saved, so the host
  // never sees a step complete that a crash could still lose.
  virtual void announce_when_saved(StageEvent event, StepKind log_kind) = 0;

 protected:
  StepContext() = default;
  StepContext(const StepContext&) = default;
  StepContext& operator=(const StepContext&) = default;
};

}  // namespace feature::workflow::step
