#pragma once
// The API target store: "<id>.api-target.yaml" files in the shipped, configured and workspace
// folders, over the two legacy files (the workspace's and the user's). Every call reads the
// disk anew; nothing is cached or locked.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/api_target/definition.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace feature::api_target {

namespace fs = std::filesystem;

// The folders of one request. A relative api_targets_dir is taken under the workspace root
// when there is one (where publish writes it), else relative to the working folder.
struct ApiTargetStoreParams {
  std::optional<fs::path> workspace_root;
  std::optional<fs::path> api_targets_dir;
  std::optional<fs::path> shipped_api_targets_dir;
};

// Every target of every source, highest precedence winning per id (workspace legacy file, user
// legacy file, shipped, configured, workspace folder), sorted by name byte by byte. Never
// fails: what cannot be read is passed over, broken files with a WARN line.
std::vector<ApiTargetSummary> list_api_target_summaries(const ApiTargetStoreParams& dirs);

// "<id>.api-target.yaml" of the highest folder holding that name (its error ends the call);
// else the merged map's target of exactly that id; else none.
infra::Result<std::optional<ApiTargetDefinition>> get_api_target(std::string_view id,
                                                                 const ApiTargetStoreParams& dirs);

// Checks id, name and base URL, then writes the file whole (temporary file and rename) into
// api_targets_dir (absolute, else under the workspace root). Returns the target as given.
infra::Result<ApiTargetDefinition> publish_api_target(const ApiTargetDefinition& target,
                                                      const fs::path& workspace_root,
                                                      const fs::path& api_targets_dir);

// Removes "<id>.api-target.yaml" from that same folder only; false when it held none.
infra::Result<bool> delete_api_target(std::string_view id, const fs::path& workspace_root,
                                      const fs::path& api_targets_dir);

fs::path target_file_path(const fs::path& dir, std::string_view id);
// Existing target folders, lowest precedence first.
std::vector<infra::fs::Place> resolve_dirs(const ApiTargetStoreParams& dirs);
// The workspace legacy file (used only where it lies inside the workspace root), then the
// user's, as far as each is given.
std::vector<infra::fs::Place> legacy_config_paths(const std::optional<fs::path>& workspace_root);
// Every target by id: the folders' files, read highest precedence first and the first of an id
// standing (a file past the listing's total, skipped with a warning, still holds its id), then
// the legacy files' targets (the user's over the workspace's) under ids no file holds.
std::map<std::string, ApiTargetDefinition> merged_targets(const ApiTargetStoreParams& dirs);
// Shipped "<id>.api-target.yaml" exists, and neither the configured nor the workspace one.
bool is_bundled_only(std::string_view id, const ApiTargetStoreParams& dirs);

}  // namespace feature::api_target
