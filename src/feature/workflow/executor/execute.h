#pragma once
// The body of one workflow stream: reads and checks the workflow, reads the model catalog once,
// starts a new run or rebuilds a parked one from its checkpoint, then rejects it at once or
// announces it and walks it to its end. An error is returned for the stream's final error
// line; a run that was left "running" is first settled as "paused" (the host left) or
// "failed", its checkpoint first, so that it does not stay "running" for good (a row the
// database refuses catches up with it in the background). An error that a stop of the run (a
// cancel, a delete) brought about settles it as "paused" and ends the stream with the done
// line "cancelled" instead, when that pause is stored; the host is told only what was stored.

#include <filesystem>
#include <optional>
#include <string>

#include "feature/app_context.h"
#include "feature/workflow/command_runner.h"
#include "feature/workflow/executor/request.h"
#include "infra/call_context.h"
#include "infra/errors.h"
#include "infra/result.h"

namespace feature::workflow::executor {

// Tool steps run their commands through `commands`, which must outlive the call; the model
// calls go to the context's endpoints. The stream begins in the context's live runs (a pending
// workflow.cancel lets go) and claims its run there; a resume of a run claimed there fails
// with "run {id} is already executing" before anything is read.
infra::Status stream_workflow_execute(const feature::AppContext& app,
                                      const CommandRunner& commands,
                                      WorkflowStreamRequest request,
                                      const infra::CallContext& tx);

// The stream's final error line: {"done":true,"error":display text,"status":"failed"} and a
// line feed, keys sorted, no runId.
std::string final_error_line(const infra::AppError& error);

// Before a resume reads its run (which the caller has claimed): the stored row and the
// checkpoint are reconciled when they may disagree (reconcile.h). Failures are logged.
void reconcile_before_resume(const feature::AppContext& app, const std::string& run_id,
                             const std::optional<std::filesystem::path>& runs_dir);

}  // namespace feature::workflow::executor
