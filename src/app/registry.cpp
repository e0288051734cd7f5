/*
 * Keeps the commands in a hash map under the name each one reports for itself, and answers a call
 * by looking that name up and executing what is found.
 */
#include "app/registry.h"
#include "infra/codec/quoted.h"

namespace app {

void CommandRegistry::register_command(std::unique_ptr<Command> command) {
  // Copied out first, so the key does not depend on a command whose pointer is being handed over.
  std::string name(command->method());
  commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandRegistry::find(std::string_view method) const {
  // The map's transparent hash and equality let the view be looked up without building a
  // std::string.
  auto it = commands_.find(method);
  return it == commands_.end() ? nullptr : it->second.get();
}

infra::Result<nlohmann::json> CommandRegistry::dispatch(std::string_view method,
                                                        const nlohmann::json& params,
                                                        const feature::AppContext& context,
                                                        const CallContext& call) const {
  const Command* command = find(method);
  if (command == nullptr) return infra::AppError::method_not_found(infra::codec::quoted_value(method));
  return command->execute(params, context, call);
}

Runs runs_on(const Command* command) {
  return command == nullptr ? Runs::io_thread : command->runs();
}

}  // namespace app
