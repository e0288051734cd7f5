/*
 * Turns what start-up hands over into the full set of shared services. The database must be given;
 * the supervisor, run store and stream pool are kept when given and made here when not; the rest
 * are made here every time. Some services are built from earlier members, so declaration order
 * matters.
 */
#include "feature/app_context.h"

#include <cstdlib>
#include <utility>

#include "feature/graph/parse_pool.h"
#include "feature/llm/pull_status.h"
#include "feature/workflow/delegation/mcp_runtime_state.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/row_catch_up.h"
#include "feature/workflow/runs/sqlite_run_store.h"
#include "infra/exec/cores.h"
#include "infra/exec/elastic_pool.h"
#include "infra/exec/keyed_locks.h"
#include "infra/mcp/client.h"
#include "infra/memory_budget.h"
#include "infra/process/supervisor.h"
#include "infra/storage/sqlite/database.h"
#include "infra/watch/observer.h"

namespace feature {

namespace {

template <typename T>
std::shared_ptr<T> present(std::shared_ptr<T> given) {
  // Runs inside the initializer list, so a null database ends the process before a run store could
  // be built on it.
  if (!given) std::abort();
  return given;
}

}  // namespace

// Members start in the order the class declares them, whatever order is written here: database_
// must precede runs_, supervisor_ mcp_clients_, and settings_ parse_pool_. The parse pool reads
// settings_ because the parameter has been moved from by then.
AppContext::AppContext(AppServices services, AppSettings settings)
    : settings_(std::move(settings)),
      supervisor_(services.supervisor ? std::move(services.supervisor)
                                      : std::make_shared<const infra::process::SpawnerSupervisor>()),
      database_(present(std::move(services.database))),
      runs_(services.runs ? std::move(services.runs) : std::make_shared<workflow::runs::SqliteRunStore>(database_)),
      observer_(std::make_shared<infra::watch::SourceObserver>()),
      mcp_state_(std::make_shared<workflow::delegation::McpRuntimeState>()),
      live_runs_(std::make_shared<workflow::runs::LiveRuns>()),
      checkpoint_locks_(std::make_shared<workflow::runs::CheckpointLocks>()),
      row_catch_up_(std::make_shared<workflow::runs::RowCatchUp>()),
      mcp_clients_(std::make_shared<infra::mcp::McpClient>(supervisor_)),
      stream_pool_(services.stream_pool
                       ? std::move(services.stream_pool)
                       : std::make_shared<infra::exec::ElasticPool>(infra::exec::ElasticPool::Options{})),
      parse_pool_(std::make_shared<graph::ParsePool>(settings_.parse_threads != 0 ? settings_.parse_threads
                                                                                  : infra::exec::usable_cores())),
      pull_status_(std::make_shared<llm::PullStatusStore>()),
      output_locks_(std::make_shared<infra::exec::KeyedLocks>()),
      memory_(std::make_shared<infra::MemoryBudget>()) {}

// Members let go in reverse order of declaration; a service that someone else still shares lives
// on.
AppContext::~AppContext() = default;

}  // namespace feature
