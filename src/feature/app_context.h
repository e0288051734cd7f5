#pragma once
// AppContext: the process-wide context, built once at start-up and never changed afterwards.
// The mutable services it holds guard themselves (observer lock, database writer mutex, the
// delegated-step table's lock, the atomic workflow cancel flag, the stream pool's lock, ...).

#include <memory>
#include <optional>
#include <string>

#include "infra/exec/keyed_locks.h"
#include "infra/workflow_cancel.h"

namespace infra {
class SourceObserver;
namespace storage::sqlite { class Database; }
namespace process { class ProcessSupervisor; }
namespace exec { class ElasticPool; }
namespace mcp { class McpClientPool; }
}  // namespace infra

namespace feature {

namespace workflow {
class LiveRuns;
class McpRuntimeState;
class RunStore;
}  // namespace workflow

struct AppContext {
  // The shared connections every area keeps its tables on.
  std::shared_ptr<infra::storage::sqlite::Database> database;
  // The workflow runs, over `database` in the process; tests may put a decorator here.
  std::shared_ptr<workflow::RunStore> runs;
  std::shared_ptr<infra::SourceObserver> observer;
  std::string db_path;
  std::optional<std::string> extension_root;
  std::shared_ptr<infra::process::ProcessSupervisor> supervisor;
  // The delegated-step table, shared by the MCP server and the workflow engine.
  std::shared_ptr<workflow::McpRuntimeState> mcp_state;
  // The runs executing in this process: the engine claims them; workflow.cancel,
  // workflow.run.delete and the completions of delegated steps reach them through it. Absent
  // in tests that execute no run.
  std::shared_ptr<workflow::LiveRuns> live_runs;
  std::shared_ptr<infra::mcp::McpClientPool> mcp_clients;
  // Threads for work that lives for minutes apart from the command pool: stream producers
  // and background model pulls. Absent in tests that need none.
  std::shared_ptr<infra::exec::ElasticPool> stream_pool;
  // Always present; shared so that a context can still be moved while it is being built.
  std::shared_ptr<const infra::WorkflowCancelFlag> workflow_cancel =
      std::make_shared<const infra::WorkflowCancelFlag>();
  // One lock per output file that exports write (a PowerPoint deck's), so exports to one file
  // take turns. Always present.
  std::shared_ptr<infra::exec::KeyedLocks> output_locks = std::make_shared<infra::exec::KeyedLocks>();
};

}  // namespace feature
