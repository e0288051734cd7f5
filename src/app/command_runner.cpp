#include "app/command_runner.h"

namespace app {

infra::Result<nlohmann::json> RegistryRunner::run(std::string_view method,
                                                  const nlohmann::json& params,
                                                  const infra::CallContext& call) const {
  return registry_.dispatch(method, params, app_, call);
}

}  // namespace app
