#pragma once
// apiTarget.delete: removes a target file from the request's targets folder alone.

#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::api_target {

struct ApiTargetDeleteParams {
  std::string id;
  std::string workspace_root;
  std::string api_targets_dir;
  static const infra::codec::Record<ApiTargetDeleteParams>& record();
};

class ApiTargetDeleteCommand final : public ParamsCommand<ApiTargetDeleteParams, Deleted> {
 public:
  std::string_view method() const override { return "apiTarget.delete"; }

 protected:
  // {"deleted": true} when a file was removed, false when the folder held none.
  infra::Result<Deleted> run(ApiTargetDeleteParams p, const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::api_target
