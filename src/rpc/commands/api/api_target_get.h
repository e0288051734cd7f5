#pragma once
// apiTarget.get: one target by id from the request's folders and legacy files, or null.

#include "rpc/commands/command.h"

namespace rpc::commands::api {

class ApiTargetGetCommand final : public Command {
 public:
  std::string_view method() const override { return "apiTarget.get"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::api
