#include "app/command_runner.h"

#include <exception>

#include "infra/call_memory.h"
#include "infra/log.h"

namespace app {

infra::Result<nlohmann::json> RegistryRunner::run(std::string_view method,
                                                  const nlohmann::json& params,
                                                  const infra::CallContext& call) const {
  // A command that throws has a bug; its caller (a tool step) sees an ordinary failure.
  try {
    infra::CallMemory memory(app_.memory());
    return registry_.dispatch(method, params, app_, call);
  } catch (const std::exception& e) {
    infra::log::warn("command failed unexpectedly",
                     {{"method", std::string(method)}, {"error", e.what()}});
    return infra::AppError::internal(e.what());
  }
}

}  // namespace app
