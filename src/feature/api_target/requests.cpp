#include "feature/api_target/requests.h"

#include "infra/codec/record.h"

namespace feature::api_target {

namespace codec = infra::codec;

const codec::Record<ApiTargetStoreInput>& ApiTargetStoreInput::record() {
  static const codec::Record<ApiTargetStoreInput> r{
      "ApiTargetStoreInput", catalog::catalog_folder_fields<ApiTargetStoreInput>()};
  return r;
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
