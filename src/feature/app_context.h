#pragma once
// AppContext: the process-wide context, built once at start-up and never changed afterwards.
// The mutable services it holds guard themselves (observer lock, storage writer mutex, the
// atomic workflow cancel flag, the stream pool's lock, ...).

#include <memory>
#include <optional>
#include <string>

#include "infra/workflow_cancel.h"
#include "app/registry.h"

namespace infra {
class SourceObserver;
namespace storage { class StorageProvider; }
namespace process { class ProcessSupervisor; }
namespace exec { class ElasticPool; }
namespace mcp {
class McpRuntimeState;
class McpClientPool;
}  // namespace mcp

struct AppContext {
  std::shared_ptr<storage::StorageProvider> storage;
  std::shared_ptr<SourceObserver> observer;
  rpc::commands::CommandRegistry registry;
  std::string db_path;
  std::optional<std::string> secret;
  std::optional<std::string> extension_root;
  std::shared_ptr<process::ProcessSupervisor> supervisor;
  std::shared_ptr<mcp::McpRuntimeState> mcp_state;
  std::shared_ptr<mcp::McpClientPool> mcp_clients;
  // Threads for work that lives for minutes apart from the command pool: stream producers
  // and background model pulls. Absent in tests that need none.
  std::shared_ptr<exec::ElasticPool> stream_pool;
  // Always present; shared so that a context can still be moved while it is being built.
  std::shared_ptr<const WorkflowCancelFlag> workflow_cancel =
      std::make_shared<const WorkflowCancelFlag>();
};

}  // namespace infra
