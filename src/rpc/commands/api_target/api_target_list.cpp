#include "rpc/commands/api_target/api_target_list.h"

#include "infra/codec/paths.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::api_target {

namespace codec = infra::codec;

const codec::Record<ApiTargetStoreInput>& ApiTargetStoreInput::record() {
  using I = ApiTargetStoreInput;
  static const codec::Record<I> r{
      "ApiTargetStoreInput",
      {
          codec::path_field(codec::optional("workspaceRoot", &I::workspace_root)),
          codec::path_field(codec::optional("apiTargetsDir", &I::api_targets_dir)),
          codec::path_field(codec::optional("bundledApiTargetsDir", &I::bundled_api_targets_dir)),
      }};
  return r;
}

feature::api_target::ApiTargetStoreParams store_params(const ApiTargetStoreInput& input) {
  return {codec::decode_path(input.workspace_root), codec::decode_path(input.api_targets_dir),
          codec::decode_path(input.bundled_api_targets_dir)};
}

TargetList list_targets(const ApiTargetStoreInput& input) {
  return list_result<"targets">(feature::api_target::list_api_target_summaries(store_params(input)),
                                std::nullopt, std::nullopt);
}

infra::Result<TargetList> ApiTargetListCommand::run(ApiTargetStoreInput input,
                                                    const feature::AppContext&,
                                                    const CallContext&) const {
  return list_targets(input);
}

}  // namespace rpc::commands::api_target
