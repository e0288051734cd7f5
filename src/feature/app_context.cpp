#include "feature/app_context.h"

#include "feature/llm/pull.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/live_runs.h"

namespace feature {

AppContext::AppContext()
    : live_runs(std::make_shared<workflow::LiveRuns>()),
      checkpoint_locks(std::make_shared<workflow::CheckpointLocks>()),
      pull_status(std::make_shared<llm::PullStatusStore>()) {}

}  // namespace feature
