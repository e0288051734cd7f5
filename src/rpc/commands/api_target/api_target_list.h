#pragma once
// "apiTarget.list": the target rows of the request's folders, sorted by name, under "targets".
// The folder keys (requests.h) are shared by get, probe and api.targets.list.

#include "feature/api_target/requests.h"
#include "feature/api_target/store.h"
#include "rpc/commands/list_result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::api_target {

using feature::api_target::ApiTargetStoreInput;
using feature::api_target::store_params;

// The list both list methods answer.
using TargetList = ListPage<feature::api_target::ApiTargetSummary, "targets">;
TargetList list_targets(const ApiTargetStoreInput& input);

class ApiTargetListCommand final : public ParamsCommand<ApiTargetStoreInput, TargetList> {
 public:
  std::string_view method() const override { return "apiTarget.list"; }

 protected:
  infra::Result<TargetList> run(ApiTargetStoreInput input, const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::api_target
