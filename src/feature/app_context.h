#pragma once
// AppContext: the process-wide context, built once at start-up and never changed afterwards.
// It owns every piece of state the process shares, so that nothing is held in a static and each
// test builds its own. Every service it holds is present from its construction on, and is
// reached through an accessor that returns a reference. The mutable services guard themselves
// (observer lock, database writer mutex, the delegated-step table's lock, the live-run table,
// the checkpoint locks, the pull status lock, the stream pool's lock, ...).

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "feature/llm/endpoints.h"

namespace infra {
class MemoryBudget;
namespace watch { class SourceObserver; }
namespace storage::sqlite { class Database; }
namespace process { class ProcessSupervisor; }
namespace exec {
class ElasticPool;
class KeyedLocks;
}  // namespace exec
namespace mcp { class McpClient; }
}  // namespace infra

namespace feature {

namespace graph {
class ParsePool;
}  // namespace graph

namespace llm {
class PullStatusStore;
}  // namespace llm

namespace workflow::delegation {
class McpRuntimeState;
}  // namespace workflow::delegation

namespace workflow::runs {
class CheckpointLocks;
class LiveRuns;
class RowCatchUp;
class RunStore;
}  // namespace workflow::runs

// How long calls to outside servers may wait: the process keeps these; a test build of it
// shortens them before it serves, so that black-box tests need not wait the real ones out.
struct CallLimits {
  // Each request of api.probe (api_target::kProbeTimeout).
  std::chrono::milliseconds api_probe{std::chrono::seconds(15)};
  // mcp.server.test as a whole (infra::mcp::kServerTestTimeout).
  std::chrono::milliseconds mcp_server_test{std::chrono::seconds(30)};
  // Each probe that finds how graphify starts, and each interpreter's import test for the
  // converter launchers (runtime::python::kProbeTimeout).
  std::chrono::milliseconds runtime_probe{std::chrono::seconds(30)};
  // How long ollama.pull_model waits at most for its program to start (feature/llm/pull.h).
  std::chrono::milliseconds pull_start{50};
};

// What the command line and the build choose for the process.
struct AppSettings {
  // The database file in use, whose size storage.get_stats reports.
  std::string db_path;
  // Where the shipped Python tools lie; the commands that launch them refuse to run without it.
  std::optional<std::string> extension_root;
  // Where the model calls go: the local Ollama server and its cloud; tests aim it at a fake.
  llm::OllamaEndpoints ollama;
  CallLimits limits;
  // The threads that parse a workspace's code for its graph; 0: one per core.
  std::size_t parse_threads = 0;
};

// What start-up opens before the context is made; the context makes every other service.
struct AppServices {
  // The shared connections every area keeps its tables on. Required: a process whose database
  // cannot be opened does not start.
  std::shared_ptr<infra::storage::sqlite::Database> database;
  // The workflow runs; none: the SQLite store over `database`. Tests put a decorator here.
  std::shared_ptr<workflow::runs::RunStore> runs;
  // What starts every child of the sidecar; none: the spawner's own. Tests pass a fake.
  std::shared_ptr<const infra::process::ProcessSupervisor> supervisor;
  // Threads for work that lives for minutes apart from the command pool: stream producers and
  // background model pulls; none: a pool of its own. Start-up shares the HTTP server's.
  std::shared_ptr<infra::exec::ElasticPool> stream_pool;
};

class AppContext {
 public:
  // Makes each service that `services` leaves out. A null database is a start-up mistake that
  // no call could survive: the process aborts. Throws std::system_error when a thread of the
  // parse pool cannot be made.
  explicit AppContext(AppServices services, AppSettings settings = {});
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // ---- settings ----

  const std::string& db_path() const { return settings_.db_path; }
  const std::optional<std::string>& extension_root() const { return settings_.extension_root; }
  const llm::OllamaEndpoints& ollama() const { return settings_.ollama; }
  const CallLimits& limits() const { return settings_.limits; }

  // ---- services ----

  // What starts every child of the sidecar.
  const infra::process::ProcessSupervisor& supervisor() const { return *supervisor_; }
  // The same, shared, for work that outlives its request (a model pull).
  const std::shared_ptr<const infra::process::ProcessSupervisor>& shared_supervisor() const {
    return supervisor_;
  }
  infra::storage::sqlite::Database& database() const { return *database_; }
  // The same, shared, for what keeps it past the call (a knowledge watch, a run store).
  const std::shared_ptr<infra::storage::sqlite::Database>& shared_database() const { return database_; }
  // The workflow runs, over the database.
  workflow::runs::RunStore& runs() const { return *runs_; }
  infra::watch::SourceObserver& observer() const { return *observer_; }
  // The delegated-step table, shared by the MCP server and the workflow engine.
  workflow::delegation::McpRuntimeState& mcp_state() const { return *mcp_state_; }
  // The runs executing in this process and workflow.cancel: the engine claims its runs there;
  // workflow.cancel, workflow.run.delete and the completions of delegated steps reach them
  // through it, and a generate stream watches it for a cancel.
  workflow::runs::LiveRuns& live_runs() const { return *live_runs_; }
  // The lock of each run's checkpoint file, which its writes and deletes take.
  workflow::runs::CheckpointLocks& checkpoint_locks() const { return *checkpoint_locks_; }
  // The runs whose row waits for the database to catch up with their checkpoint, tried again
  // in the background.
  workflow::runs::RowCatchUp& row_catch_up() const { return *row_catch_up_; }
  // The outside MCP servers' client.
  infra::mcp::McpClient& mcp_clients() const { return *mcp_clients_; }
  infra::exec::ElasticPool& stream_pool() const { return *stream_pool_; }
  const std::shared_ptr<infra::exec::ElasticPool>& shared_stream_pool() const { return stream_pool_; }
  // The threads that parse a workspace's code for its graph.
  graph::ParsePool& parse_pool() const { return *parse_pool_; }
  // The status of the current or last model pull.
  llm::PullStatusStore& pull_status() const { return *pull_status_; }
  // The same, shared, for the pull that outlives its request.
  const std::shared_ptr<llm::PullStatusStore>& shared_pull_status() const { return pull_status_; }
  // One lock per output file that exports write (a PowerPoint deck's), so exports to one file
  // take turns.
  infra::exec::KeyedLocks& output_locks() const { return *output_locks_; }
  // What the calls in flight hold of outside text, in all: their request bodies (the server
  // counts them) and their listings (infra/call_memory.h).
  infra::MemoryBudget& memory() const { return *memory_; }
  const std::shared_ptr<infra::MemoryBudget>& shared_memory() const { return memory_; }

 private:
  const AppSettings settings_;
  // Declared in the order they may lean on each other: each is stopped before what it uses.
  const std::shared_ptr<const infra::process::ProcessSupervisor> supervisor_;
  const std::shared_ptr<infra::storage::sqlite::Database> database_;
  const std::shared_ptr<workflow::runs::RunStore> runs_;
  const std::shared_ptr<infra::watch::SourceObserver> observer_;
  const std::shared_ptr<workflow::delegation::McpRuntimeState> mcp_state_;
  const std::shared_ptr<workflow::runs::LiveRuns> live_runs_;
  const std::shared_ptr<workflow::runs::CheckpointLocks> checkpoint_locks_;
  // After what its attempts use, so that it stops first.
  const std::shared_ptr<workflow::runs::RowCatchUp> row_catch_up_;
  const std::shared_ptr<infra::mcp::McpClient> mcp_clients_;
  const std::shared_ptr<infra::exec::ElasticPool> stream_pool_;
  const std::shared_ptr<graph::ParsePool> parse_pool_;
  const std::shared_ptr<llm::PullStatusStore> pull_status_;
  const std::shared_ptr<infra::exec::KeyedLocks> output_locks_;
  const std::shared_ptr<infra::MemoryBudget> memory_;
};

}  // namespace feature
