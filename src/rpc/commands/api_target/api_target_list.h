#pragma once
// "apiTarget.list": the target rows of the request's folders, sorted by name, under "targets".
// The folder keys here are shared by get, probe and api.targets.list.

#include <optional>
#include <string>

#include "feature/api_target/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/list_result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::api_target {

struct ApiTargetStoreInput {
  std::optional<std::string> workspace_root;
  std::optional<std::string> api_targets_dir;
  std::optional<std::string> bundled_api_targets_dir;
  static const infra::codec::Record<ApiTargetStoreInput>& record();
};

// Present texts become paths, absent ones stay absent; nothing is looked at on disk here.
feature::api_target::ApiTargetStoreParams store_params(const ApiTargetStoreInput& input);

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
