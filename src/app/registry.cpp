#include "app/registry.h"

namespace app {

void CommandRegistry::register_command(std::unique_ptr<Command> command) {
  std::string name(command->method());
  commands_.insert_or_assign(std::move(name), std::move(command));
}

infra::Result<nlohmann::json> CommandRegistry::dispatch(std::string_view method,
                                                        const nlohmann::json& params,
                                                        const feature::AppContext& context,
                                                        const CallContext& call) const {
  auto it = commands_.find(method);
  if (it == commands_.end()) return infra::AppError::method_not_found(std::string(method));
  return it->second->execute(params, context, call);
}

bool CommandRegistry::never_blocks(std::string_view method) const {
  auto it = commands_.find(method);
  return it == commands_.end() || it->second->never_blocks();
}

bool CommandRegistry::waits_outside(std::string_view method) const {
  auto it = commands_.find(method);
  return it != commands_.end() && it->second->waits_outside();
}

bool CommandRegistry::contains(std::string_view method) const {
  return commands_.find(method) != commands_.end();
}

}  // namespace app
