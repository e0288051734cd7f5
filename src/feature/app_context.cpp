#include "feature/app_context.h"

#include "feature/llm/pull_status.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/row_catch_up.h"
#include "infra/memory_budget.h"
#include "infra/process/supervisor.h"

namespace feature {

AppContext::AppContext(std::shared_ptr<const infra::process::ProcessSupervisor> supervisor)
    : live_runs(std::make_shared<workflow::runs::LiveRuns>()),
      checkpoint_locks(std::make_shared<workflow::runs::CheckpointLocks>()),
      row_catch_up(std::make_shared<workflow::runs::RowCatchUp>()),
      pull_status(std::make_shared<llm::PullStatusStore>()),
      memory(std::make_shared<infra::MemoryBudget>()),
      supervisor_(supervisor ? std::move(supervisor)
                             : std::make_shared<const infra::process::SpawnerSupervisor>()) {}

}  // namespace feature
