#pragma once
// "apiTarget.list": the target rows of the request's folders, sorted by name, under "targets".

#include "feature/api_target/requests.h"
#include "rpc/commands/api_target/target_list.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::api_target {

using feature::api_target::ApiTargetStoreInput;

class ApiTargetListCommand final : public ParamsCommand<ApiTargetStoreInput, TargetList> {
 public:
  std::string_view method() const override { return "apiTarget.list"; }

 protected:
  infra::Result<TargetList> run(ApiTargetStoreInput input, const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::api_target
