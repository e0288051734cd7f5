#pragma once
// CommandRegistry: method name -> command. Filled once by default_registry() at start-up and
// read without a lock afterwards; /rpc and the tool steps (through RegistryRunner) dispatch
// through it.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rpc/commands/command.h"

namespace app {

using rpc::commands::CallContext;
using rpc::commands::Command;
using rpc::commands::Runs;

// Where a call runs: where its command says, and on the I/O thread when there is no command
// (the answer is MethodNotFound).
Runs runs_on(const Command* command);

class CommandRegistry {
 public:
  CommandRegistry() = default;
  CommandRegistry(CommandRegistry&&) = default;
  CommandRegistry& operator=(CommandRegistry&&) = default;
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // Takes ownership; a command under a name already present replaces the earlier one.
  void register_command(std::unique_ptr<Command> command);

  // The command registered under `method` (exact, case-sensitive), or nullptr.
  const Command* find(std::string_view method) const;

  // find(method) and execute(); an absent name is MethodNotFound with the name as message.
  infra::Result<nlohmann::json> dispatch(std::string_view method, const nlohmann::json& params,
                                         const feature::AppContext& context,
                                         const CallContext& call) const;

  bool contains(std::string_view method) const { return find(method) != nullptr; }
  std::size_t size() const { return commands_.size(); }

  // Calls f(const Command&) once per command, in no particular order (for checks over all).
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [name, command] : commands_) f(*command);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<Command>, Hash, std::equal_to<>> commands_;
};

}  // namespace app
