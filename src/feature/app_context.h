#pragma once
// AppContext: the process-wide context, built once at start-up and never changed afterwards.
// It owns every piece of state the process shares, so that nothing is held in a static and each
// test builds its own. The mutable services it holds guard themselves (observer lock, database
// writer mutex, the delegated-step table's lock, the live-run table, the checkpoint locks, the
// pull status lock, the stream pool's lock, ...).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "feature/llm/endpoints.h"
#include "infra/exec/keyed_locks.h"

namespace infra {
class MemoryBudget;
namespace storage::sqlite { class Database; }
namespace process { class ProcessSupervisor; }
namespace exec { class ElasticPool; }
namespace mcp { class McpClient; }
namespace watch { class SourceObserver; }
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

struct AppContext {
  // Makes the members that are always present, each one new; the children start through
  // `supervisor` (the spawner's own unless a test passes a fake). A null one is refused: the
  // spawner's own takes its place.
  explicit AppContext(std::shared_ptr<const infra::process::ProcessSupervisor> supervisor = nullptr);

  // What starts every child of the sidecar. Always present.
  const infra::process::ProcessSupervisor& supervisor() const { return *supervisor_; }
  // The same, shared, for work that outlives its request (a model pull).
  const std::shared_ptr<const infra::process::ProcessSupervisor>& shared_supervisor() const {
    return supervisor_;
  }

  // The shared connections every area keeps its tables on.
  std::shared_ptr<infra::storage::sqlite::Database> database;
  // The workflow runs, over `database` in the process; tests may put a decorator here.
  std::shared_ptr<workflow::runs::RunStore> runs;
  std::shared_ptr<infra::watch::SourceObserver> observer;
  std::string db_path;
  std::optional<std::string> extension_root;
  // The delegated-step table, shared by the MCP server and the workflow engine.
  std::shared_ptr<workflow::delegation::McpRuntimeState> mcp_state;
  // The runs executing in this process and workflow.cancel: the engine claims its runs there;
  // workflow.cancel, workflow.run.delete and the completions of delegated steps reach them
  // through it, and a generate stream watches it for a cancel. Always present.
  std::shared_ptr<workflow::runs::LiveRuns> live_runs;
  // The lock of each run's checkpoint file, which its writes and deletes take. Always present.
  std::shared_ptr<workflow::runs::CheckpointLocks> checkpoint_locks;
  // The runs whose row waits for the database to catch up with their checkpoint, tried again
  // in the background. Always present; declared after what its attempts use, so that it stops
  // first.
  std::shared_ptr<workflow::runs::RowCatchUp> row_catch_up;
  std::shared_ptr<infra::mcp::McpClient> mcp_clients;
  // Threads for work that lives for minutes apart from the command pool: stream producers
  // and background model pulls. Absent in tests that need none.
  std::shared_ptr<infra::exec::ElasticPool> stream_pool;
  // The threads that parse a workspace's code for its graph, one per core. Absent in tests
  // that build no graph.
  std::shared_ptr<graph::ParsePool> parse_pool;
  // The status of the current or last model pull. Always present.
  std::shared_ptr<llm::PullStatusStore> pull_status;
  // Where the model calls go: the local Ollama server and its cloud; tests aim it at a fake.
  llm::OllamaEndpoints ollama;
  // One lock per output file that exports write (a PowerPoint deck's), so exports to one file
  // take turns. Always present.
  std::shared_ptr<infra::exec::KeyedLocks> output_locks = std::make_shared<infra::exec::KeyedLocks>();
  CallLimits limits;
  // What the calls in flight hold of outside text, in all: their request bodies (the server
  // counts them) and their listings (infra/call_memory.h). Always present.
  std::shared_ptr<infra::MemoryBudget> memory;

 private:
  std::shared_ptr<const infra::process::ProcessSupervisor> supervisor_;
};

}  // namespace feature
