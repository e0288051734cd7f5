#pragma once
// apiTarget.delete: removes a target file from the request's targets folder alone.

#include "rpc/commands/command.h"

namespace rpc::commands::api {

class ApiTargetDeleteCommand final : public Command {
 public:
  std::string_view method() const override { return "apiTarget.delete"; }
  // {"deleted": true} when a file was removed, false when the folder held none.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::api
