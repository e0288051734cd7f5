#pragma once
// api.probe: calls a stored target's endpoints and reports what each answered. A workflow tool
// step dispatches it through the registry too, with the folder keys filled in.

#include "rpc/commands/command.h"

namespace rpc::commands::api {

class ApiProbeCommand final : public Command {
 public:
  std::string_view method() const override { return "api.probe"; }
  // The probe report; its requests end early when the call's stop token fires.
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::api
