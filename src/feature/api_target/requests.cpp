/*
 * Maps the request keys of the API-target commands to structs and turns the folder texts into the
 * store's path parameters.
 */
#include "feature/api_target/requests.h"

#include "infra/codec/paths.h"
#include "infra/codec/record.h"

namespace feature::api_target {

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

ApiTargetStoreParams store_params(const ApiTargetStoreInput& input) {
  // The values are matched by position and all have the same type, so a swapped pair would still
  // compile. A relative targets folder is not placed under the workspace here; the store does that
  // when it resolves its folders.
  return {codec::decode_path(input.workspace_root), codec::decode_path(input.api_targets_dir),
          codec::decode_path(input.bundled_api_targets_dir)};
}

const codec::Record<ApiProbeParams>& ApiProbeParams::record() {
  static const codec::Record<ApiProbeParams> r{
      "ApiProbeParams",
      {
          codec::required("targetId", &ApiProbeParams::target_id),
          codec::optional("endpointPaths", &ApiProbeParams::endpoint_paths),
          codec::flatten(&ApiProbeParams::folders),
      }};
  return r;
}

}  // namespace feature::api_target
