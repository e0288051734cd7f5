/*
 * Finds, lists, publishes and deletes API targets kept as one YAML file each, and also reads the
 * legacy files that hold several. Listing walks the resolved folders from highest precedence to
 * lowest, keeps targets by id and lets legacy entries fill the ids left over. A single lookup
 * tries the target's own file name first and falls back to that full merge. Publishing and
 * deleting work on one folder under the workspace root, after the id has been checked.
 */
#include "feature/api_target/store.h"

#include <unordered_set>

#include <fmt/format.h>

#include "feature/api_target/url_validate.h"
#include "feature/catalog/folders.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/local_data.h"
#include "infra/log.h"
#include "infra/precedence_index.h"
#include "infra/safe_id.h"

namespace feature::api_target {
namespace {

namespace codec = infra::codec;
using infra::fs::Place;

constexpr std::string_view kFolder = "api-targets";
constexpr std::string_view kSuffix = ".api-target.yaml";
constexpr std::string_view kIdKind = "apiTarget";
const catalog::CatalogKind kKind{kFolder, "api-target", kSuffix};

// The id becomes part of a path: "demo" gives "demo.api-target.yaml". Lookup, publish and delete
// therefore validate it before they come here.
std::string file_name(std::string_view id) { return std::string(id) + std::string(kSuffix); }

// Publish writes a relative folder under the workspace root; reading it anywhere else would
// hide what was just published.
std::optional<fs::path> configured_dir(const ApiTargetStoreParams& dirs) {
  if (!dirs.api_targets_dir) return std::nullopt;
  // Without a workspace root a relative folder has nothing to be placed under and is handed on as
  // given.
  if (dirs.workspace_root && dirs.api_targets_dir->is_relative()) {
    return catalog::target_dir(*dirs.workspace_root, *dirs.api_targets_dir);
  }
  return dirs.api_targets_dir;
}

std::map<std::string, ApiTargetDefinition> load_legacy_targets(
    const std::optional<fs::path>& workspace_root) {
  std::map<std::string, ApiTargetDefinition> targets;
  for (const Place& place : legacy_config_paths(workspace_root)) {
    const fs::path& path = place.path();
    std::optional<catalog::FoundFile> found =
        catalog::find_named_file({place.holder()}, path.filename().native());
    // A missing or unreadable legacy file is passed over in silence, since having none is normal;
    // one that doesn't decode is skipped whole, with a warning.
    if (!found) continue;
    auto text = catalog::read_text_file(found->folder, path);
    if (!text.ok()) continue;
    auto file = codec::decode_yaml<LegacyApiTargetsFile>(*text);
    if (!file.ok()) {
      infra::log::warn(fmt::format("api-targets: skip invalid legacy {}", codec::path_text(path)));
      continue;
    }
    for (auto& [id, entry] : file->targets) {
      // When two legacy files hold the same id, the one read later replaces the earlier, so the
      // order given by legacy_config_paths matters.
      targets.insert_or_assign(id, from_legacy(id, std::move(entry)));
    }
  }
  return targets;
}

// `size`, when given, receives what the target was read from.
infra::Result<ApiTargetDefinition> target_from_text(const fs::path& path, std::string_view text,
                                                    infra::codec::YamlSize* size = nullptr) {
  CORVANE_ASSIGN_OR_RETURN(ApiTargetDefinition target,
                           catalog::decode_catalog_text<ApiTargetDefinition>(
                               path, text, kKind, codec::decode_yaml<ApiTargetDefinition>, size));
  // A blank name falls back to the id, so a file without a usable name still has something to show
  // and sort by in the list.
  if (codec::trim(target.name).empty()) target.name = target.id;
  return target;
}

// Regular files seen while listing the target folders, by path as listed.
using ListedFiles = std::unordered_set<std::string>;
using TargetIndex = infra::PrecedenceIndex<ApiTargetDefinition>;

// One listed file's target into the index: one past the listing's total holds its id.
infra::Status index_file_target(const catalog::OpenCatalogDir& open, const fs::path& path,
                                infra::ListingTotal& total, TargetIndex& index) {
  CORVANE_ASSIGN_OR_RETURN(std::string text, catalog::read_text_file(open.folder, path));
  infra::codec::YamlSize size;
  CORVANE_ASSIGN_OR_RETURN(ApiTargetDefinition target, target_from_text(path, text, &size));
  // The target is moved only when the callback runs, so its id can still be read for the index
  // before that.
  return catalog::keep_within_total(index, total, target.id, size, [&] { return std::move(target); });
}

// The targets of the folders, highest precedence first (the later of two file names of one
// folder above the earlier), then those of the legacy files under ids no folder holds.
std::map<std::string, ApiTargetDefinition> collect_targets(const ApiTargetStoreParams& dirs,
                                                           ListedFiles* listed = nullptr) {
  TargetIndex index;
  infra::ListingTotal total;
  const std::vector<Place> places = resolve_dirs(dirs);
  // The resolved folders run from lowest to highest precedence, so both loops go backwards to meet
  // the winning file first.
  for (auto dir = places.rbegin(); dir != places.rend(); ++dir) {
    auto open = catalog::open_catalog_dir(*dir);
    if (!open.ok()) continue;
    for (auto file = open->files.rbegin(); file != open->files.rend(); ++file) {
      const fs::path& path = *file;
      // Noted before the extension check and the decoding, because the read-only rule asks only
      // whether a file exists. A file that fails to decode still counts, just as it does for
      // is_bundled_only.
      if (listed != nullptr) listed->insert(path.native());
      if (!catalog::has_yaml_extension(path)) continue;
      // A bad file costs only its own entry: it is logged and the walk goes on.
      if (infra::Status indexed = index_file_target(*open, path, total, index); !indexed.ok()) {
        infra::log::warn(fmt::format("api-targets: skip invalid {}: {}", codec::path_text(path),
                                     indexed.error().display()));
      }
    }
  }
  // Legacy entries must come after all the folders, since they may only take ids that are still
  // free.
  for (auto& [id, target] : load_legacy_targets(dirs.workspace_root)) index.keep(id, std::move(target));
  return std::move(index).take();
}

// The read-only rule over any way of telling whether a folder holds a target's file.
template <class Holds>
bool bundled_only(std::string_view id, const ApiTargetStoreParams& dirs, Holds holds) {
  // Read-only means that the shipped folder holds the file and no folder above it does. With
  // demo.api-target.yaml only in the shipped folder the answer is true; a second copy in the
  // configured or the workspace folder makes it false. Without a shipped folder nothing is
  // read-only.
  if (!dirs.shipped_api_targets_dir) return false;
  if (!holds(*dirs.shipped_api_targets_dir, id)) return false;
  if (auto configured = configured_dir(dirs);
      configured && holds(Place::named(*configured, dirs.workspace_root), id)) {
    return false;
  }
  // Reached once the shipped folder has the file and the configured one hasn't; with no workspace
  // root there is nothing left to override it, so the answer is true.
  return !(dirs.workspace_root && holds(infra::workspace_place(*dirs.workspace_root, kFolder), id));
}

}  // namespace

fs::path target_file_path(const fs::path& dir, std::string_view id) { return dir / file_name(id); }

// The order matters to callers: collect_targets walks it from the back. The configured folder goes
// through configured_dir first, so reading looks where publishing wrote.
std::vector<Place> resolve_dirs(const ApiTargetStoreParams& dirs) {
  return catalog::resolve_dirs({dirs.workspace_root, configured_dir(dirs), dirs.shipped_api_targets_dir},
                               kFolder);
}

std::vector<Place> legacy_config_paths(const std::optional<fs::path>& workspace_root) {
  std::vector<Place> paths;
  if (workspace_root) paths.push_back(infra::workspace_place(*workspace_root, "api-targets.yaml"));
  paths.push_back(infra::app_data_dir() / "api-targets.yaml");
  return paths;
}

std::map<std::string, ApiTargetDefinition> merged_targets(const ApiTargetStoreParams& dirs) {
  return collect_targets(dirs);
}

// Looks for the file on disk at each call, which suits a single id; the list command answers the
// same rule from its listing instead.
bool is_bundled_only(std::string_view id, const ApiTargetStoreParams& dirs) {
  return bundled_only(id, dirs, [](const Place& dir, std::string_view target) {
    return catalog::find_named_file({dir}, file_name(target)).has_value();
  });
}

std::vector<ApiTargetSummary> list_api_target_summaries(const ApiTargetStoreParams& dirs) {
  // The read-only rule asks after files of the folders just listed: the listing answers it
  // without a second look at the disk (a folder that is not listed holds no file).
  ListedFiles listed;
  // This call fills the set of listed files, so it has to finish before the check below is used.
  std::map<std::string, ApiTargetDefinition> targets = collect_targets(dirs, &listed);
  const auto holds = [&](const Place& dir, std::string_view target) {
    // Compares path texts, not files, so the folder must be spelled here as it was when listed;
    // both spellings come from the same parameters.
    return listed.contains(target_file_path(dir.path(), target).native());
  };
  std::map<std::string, ApiTargetSummary> by_id;
  for (auto& [id, target] : targets) {
    by_id.emplace(id, ApiTargetSummary{target.id, target.name, target.base_url,
                                       target.endpoints.size(), bundled_only(id, dirs, holds)});
  }
  return catalog::sorted_by_name(std::move(by_id));
}

infra::Result<std::optional<ApiTargetDefinition>> get_api_target(std::string_view id,
                                                                 const ApiTargetStoreParams& dirs) {
  CORVANE_RETURN_IF_ERROR(infra::validate_id_segment(kIdKind, id));
  CORVANE_ASSIGN_OR_RETURN(std::optional<catalog::FoundText> file,
                           catalog::read_named_file(resolve_dirs(dirs), file_name(id)));
  // Once the named file is found its outcome is final: if it doesn't decode, the caller gets that
  // error and not a target of the same id from elsewhere.
  if (file) {
    CORVANE_ASSIGN_OR_RETURN(ApiTargetDefinition target, target_from_text(file->path, file->text));
    return std::optional<ApiTargetDefinition>(std::move(target));
  }
  // Reached when no folder has a file of that name. The merge then finds legacy entries, and costs
  // a read of every folder.
  auto targets = merged_targets(dirs);
  auto found = targets.find(std::string(id));
  // An unknown id is a success with an empty value, so callers can tell it from a failed read;
  // probe_target turns it into its own "not found" error.
  if (found == targets.end()) return std::optional<ApiTargetDefinition>();
  return std::optional<ApiTargetDefinition>(std::move(found->second));
}

// All checks come before the write, so a refused target leaves the folder as it was. A blank name
// is refused here although reading would fill it from the id.
infra::Result<ApiTargetDefinition> publish_api_target(const ApiTargetDefinition& target,
                                                      const fs::path& workspace_root,
                                                      const fs::path& api_targets_dir) {
  CORVANE_RETURN_IF_ERROR(infra::validate_id_segment(kIdKind, target.id));
  if (codec::trim(target.name).empty()) {
    return infra::AppError::invalid_params("api target name is required");
  }
  if (codec::trim(target.base_url).empty()) {
    return infra::AppError::invalid_params("api target baseUrl is required");
  }
  // Judged with the target's own allow_remote flag, as the probe does, so a remote base URL needs
  // that flag already when it is published.
  CORVANE_RETURN_IF_ERROR(
      validate_probe_base_url(target.base_url, target.allow_remote));
  CORVANE_RETURN_IF_ERROR(catalog::publish_file(workspace_root, api_targets_dir,
                                                file_name(target.id), codec::encode_yaml(target)));
  return target;
}

infra::Result<bool> delete_api_target(std::string_view id, const fs::path& workspace_root,
                                      const fs::path& api_targets_dir) {
  CORVANE_RETURN_IF_ERROR(infra::validate_id_segment(kIdKind, id));
  // Removes only the file in the given folder. A copy of the target in another folder, or a legacy
  // entry with the same id, stays and can show up in the list again.
  return catalog::delete_file(workspace_root, api_targets_dir, file_name(id));
}

}  // namespace feature::api_target
