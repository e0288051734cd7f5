#include "rpc/commands/registry.h"

namespace rpc::commands {

// Families register their commands in the order of the method table.
CommandRegistry default_registry() {
  CommandRegistry registry;
  return registry;
}

}  // namespace rpc::commands
