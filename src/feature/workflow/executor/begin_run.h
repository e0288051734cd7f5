#pragma once
// Whether a request starts a new run or resumes a parked one, and the state the run loop then
// starts from. A resume reads only the checkpoint in the runs folder, and the stored run for
// what the checkpoint lacks (the first creation time, the task).

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "feature/workflow/executor/request.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"
#include "infra/result.h"

namespace feature::workflow::runs {
class RunStore;
}

namespace feature::workflow::executor {

// InvalidParams "checkpoint run mismatch: the run folder {folder run} holds the checkpoint of
// run {checkpoint run}".
infra::AppError checkpoint_run_mismatch(std::string_view folder_run, std::string_view checkpoint_run);

// A new run, or the run rebuilt from its checkpoint, which must be the run's own (a folder
// that holds another run's is refused). `runs` is read for the stored run of a resume; a
// failed read is the same as none.
infra::Result<RunState> begin_run(const WorkflowStreamRequest& request,
                                  const std::optional<std::filesystem::path>& runs_dir,
                                  runs::RunStore& runs);

// The run of a checkpoint: rejected ("reject" exactly) or going on. `stored` is the run as
// last stored, whose creation time and task id the resumed run keeps.
RunState resume_from_checkpoint(const WorkflowStreamRequest& request,
                                runs::WorkflowCheckpoint checkpoint,
                                const std::optional<runs::WorkflowRun>& stored);

// The approvals the checkpoint's phase brings in. Phase "mcp_tool" counts as the node's
// before-approval too: the host approved the node's call, which it could only reach once
// its before-approval had been given.
ResumeState resume_state_from_checkpoint(const runs::WorkflowCheckpoint& checkpoint,
                                         std::optional<nlohmann::json> mcp_arguments);

}  // namespace feature::workflow::executor
