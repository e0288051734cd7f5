#pragma once
// The records the API-target commands read: the folder keys each of them takes, and the probe's
// params, as /rpc and a workflow's tool step hand them over.

#include <optional>
#include <string>
#include <vector>

#include "feature/api_target/store.h"
#include "feature/catalog/request_folders.h"
#include "infra/codec/record_fwd.h"

namespace feature::api_target {

// workspaceRoot, apiTargetsDir, bundledApiTargetsDir: the folders a request names, as texts;
// store_params() gives them as the store takes them.
struct ApiTargetStoreInput : catalog::RequestFolders<ApiTargetFolderKeys> {
  static const infra::codec::Record<ApiTargetStoreInput>& record();
};

// api.probe: targetId (required), endpointPaths (none or empty: every endpoint), and the
// folder keys beside them.
struct ApiProbeParams {
  std::string target_id;
  std::optional<std::vector<std::string>> endpoint_paths;
  ApiTargetStoreInput folders;
  static const infra::codec::Record<ApiProbeParams>& record();
};

}  // namespace feature::api_target
