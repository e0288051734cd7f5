#pragma once
// AppContext: the process-wide context, built once at start-up and never changed afterwards.
// The mutable services it holds guard themselves (observer lock, storage writer mutex, ...).

#include <memory>
#include <optional>
#include <string>

#include "rpc/commands/registry.h"

namespace infra {
class SourceObserver;
namespace storage { class StorageProvider; }
namespace process { class ProcessSupervisor; }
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
};

}  // namespace infra
