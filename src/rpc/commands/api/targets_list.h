/*
 * Declares a command that takes the same folder input and gives the same result as apiTarget.list,
 * under another method name.
 */
#pragma once
// "api.targets.list": apiTarget.list under its second name.

#include "feature/api_target/requests.h"
#include "rpc/commands/api_target/target_list.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::api {

using feature::api_target::ApiTargetStoreInput;
using api_target::TargetList;

// TargetList comes from the api_target namespace, so a change to that page type changes this
// method's answer too.
class ApiTargetsListCommand final : public ParamsCommand<ApiTargetStoreInput, TargetList> {
 public:
  std::string_view method() const override { return "api.targets.list"; }

 protected:
  infra::Result<TargetList> run(ApiTargetStoreInput input, const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::api
