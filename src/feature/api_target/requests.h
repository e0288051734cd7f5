#pragma once
// The records the API-target commands read: the folder keys each of them takes, and the probe's
// params, as /rpc and a workflow's tool step hand them over.

#include <optional>
#include <string>
#include <vector>

#include "feature/api_target/store.h"
#include "infra/codec/record_fwd.h"

namespace feature::api_target {

// workspaceRoot, apiTargetsDir, bundledApiTargetsDir: the folders a request names, as texts.
struct ApiTargetStoreInput {
  std::optional<std::string> workspace_root;
  std::optional<std::string> api_targets_dir;
  std::optional<std::string> bundled_api_targets_dir;
  static const infra::codec::Record<ApiTargetStoreInput>& record();
};

// Present texts become paths, absent ones stay absent; nothing is looked at on disk here.
ApiTargetStoreParams store_params(const ApiTargetStoreInput& input);

// api.probe: targetId (required), endpointPaths (none or empty: every endpoint), and the
// folder keys beside them.
struct ApiProbeParams {
  std::string target_id;
  std::optional<std::vector<std::string>> endpoint_paths;
  ApiTargetStoreInput folders;
  static const infra::codec::Record<ApiProbeParams>& record();
};

}  // namespace feature::api_target
