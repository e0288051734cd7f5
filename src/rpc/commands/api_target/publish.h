#pragma once
// apiTarget.publish: checks a target and writes its file into the request's targets folder.

#include <string>

#include "feature/api_target/definition.h"
#include "feature/api_target/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::api_target {

struct ApiTargetPublishParams {
  feature::api_target::ApiTargetDefinition target;
  std::string workspace_root;
  std::string api_targets_dir;
  static const infra::codec::Record<ApiTargetPublishParams>& record();
};

class ApiTargetPublishCommand final
    : public ParamsCommand<ApiTargetPublishParams, feature::api_target::ApiTargetDefinition> {
 public:
  std::string_view method() const override { return "apiTarget.publish"; }

 protected:
  // The target exactly as the request carried it, once written.
  infra::Result<feature::api_target::ApiTargetDefinition> run(ApiTargetPublishParams p,
                                                              const feature::AppContext& context,
                                                              const CallContext& call) const override;
};

}  // namespace rpc::commands::api_target
