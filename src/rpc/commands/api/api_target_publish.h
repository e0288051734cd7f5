#pragma once
// apiTarget.publish: checks a target and writes its file into the request's targets folder.

#include "rpc/commands/command.h"

namespace rpc::commands::api {

class ApiTargetPublishCommand final : public Command {
 public:
  std::string_view method() const override { return "apiTarget.publish"; }
  // The target exactly as the request carried it, once written.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::api
