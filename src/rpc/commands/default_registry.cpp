#include <memory>

#include "rpc/commands/ping.h"
#include "rpc/commands/registry.h"
#include "rpc/commands/workflow/workflow_cancel.h"

namespace rpc::commands {

// Families register their commands in the order of the method table.
CommandRegistry default_registry() {
  CommandRegistry registry;
  registry.register_command(std::make_unique<PingCommand>());
  registry.register_command(std::make_unique<workflow::WorkflowCancelCommand>());
  return registry;
}

}  // namespace rpc::commands
