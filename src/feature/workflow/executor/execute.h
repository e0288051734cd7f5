#pragma once
// The body of one workflow stream: reads and checks the workflow, reads the model catalog once,
// starts a new run or rebuilds a parked one from its checkpoint, then rejects it at once or
// announces it and walks it to its end. An error is returned for the stream's final error
// line; a run that was left stored as "running" is first settled as "paused" (the host left)
// or "failed", so that it does not stay "running" for good. An error that a stop of the run
// (a cancel, a delete) brought about settles it as "paused" and ends the stream with the done
// line "cancelled" instead.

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

// After an error ended a run: the stored run, when it still says "running", is rewritten with
// status "paused" (`host_left`) or "failed" and the time now, and once that is stored, so is
// its checkpoint when it says "running" too; nothing else changes. Failures are logged.
void settle_interrupted_run(const feature::AppContext& app,
                            const std::optional<std::filesystem::path>& runs_dir,
                            const std::string& run_id, bool host_left);

}  // namespace feature::workflow::executor
