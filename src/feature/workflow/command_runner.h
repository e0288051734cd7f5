#pragma once
// CommandRunner: how a tool step runs one of the system's own commands, by method name and
// exactly as /rpc would run it. The layer above the features implements it over the command
// registry and hands it to the engine, so the engine needs no knowledge of the commands.

#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/call_context.h"
#include "infra/result.h"

namespace feature::workflow {

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // The command's result or its error; a method without a command is MethodNotFound with the
  // name as message. Safe to call from any work thread; never throws (a command that throws
  // is Internal with the exception's text).
  virtual infra::Result<nlohmann::json> run(std::string_view method, const nlohmann::json& params,
                                            const infra::CallContext& call) const = 0;
};

}  // namespace feature::workflow
