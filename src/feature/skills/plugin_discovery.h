#pragma once
// Plugin roots, manifests and the skills plugins carry: the scan of the plugin folders, kept
// beside the skill scan whose folder reads and parser it shares (the plugin records are
// feature/plugins/types.h). Nothing here writes, caches or locks: every call reads the folders
// anew with blocking calls on the calling thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "feature/plugins/types.h"
#include "feature/skills/parser.h"
#include "feature/skills/types.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace feature::skills {

using plugins::PluginManifest;
using plugins::PluginMetadata;
using plugins::PluginSource;

struct PluginRoot {
  PluginSource source;
  infra::fs::Place folder;
};

// Ascending precedence, at most one root per source, only existing folders, no equal paths:
// the shipped plugins folder, ~/.orvikflow/plugins, <workspace root>/.orvikflow/plugins (only
// where it lies inside the workspace root).
using PluginRootList = std::vector<PluginRoot>;

// Plugin id -> manifest.
using PluginManifestMap = std::unordered_map<std::string, PluginManifest>;

PluginRootList resolve_plugin_roots(const std::optional<std::string>& workspace_root,
                                    const std::optional<std::string>& bundled_plugins_dir);

// Appends (source, folder) when the folder opens (infra/fs/place.h) and no equal path is listed.
void push_unique_root(PluginRootList& roots, PluginSource source, infra::fs::Place folder);

// Reads one plugin.yaml. Errors: Internal "read {}: {}", InvalidParams
// "invalid plugin YAML {}: {}".
infra::Result<PluginManifest> parse_manifest(const std::filesystem::path& path);

// Every manifest of the roots by id; among equal ids the workspace's wins over the user's over
// the shipped one, and within one root the one listed last. Never fails. What a scan of the
// manifests keeps counts in a total of its own (infra/listing_total.h), read in that precedence,
// highest first: a manifest past it is skipped with a warning, and still holds its id.
infra::Result<PluginManifestMap> discover_plugin_manifests(const PluginRootList& roots);

// The plugin list, sorted by name (bytes), one entry per id: across roots the highest
// precedence wins, within one root the first listed. Never fails.
infra::Result<std::vector<PluginMetadata>> list_plugin_metadata(const PluginRootList& roots);

// The list entry whose id equals `id`; InvalidParams "plugin not found: {id}" when none does.
infra::Result<PluginMetadata> get_plugin_metadata(const PluginRootList& roots, std::string_view id);

// The skills in the plugins' `skills` folders under their composite ids, with source plugin
// and the plugin's id; under one id the workspace's wins over the user's over the shipped one,
// and within one root the one listed last. Never fails. With `read`, the scan is part of a
// larger read and counts in its total (a skill past it is skipped with a warning).
infra::Result<SkillIndex> discover_plugin_skills(const PluginRootList& roots);
infra::Result<SkillIndex> discover_plugin_skills(const PluginRootList& roots, ReferenceCache& read);

// The same skills into `index`, highest precedence first (infra/precedence_index.h): a skill
// under an id that `index` holds is not read, and one past the read's total holds its id.
void index_plugin_skills(const PluginRootList& roots, ReferenceCache& read, SkillPrecedence& index);

// The composite ids that the manifests of `plugin_ids` declare in skillIds, in order, without
// duplicates; a plugin id without a manifest is logged and contributes nothing.
std::vector<std::string> expand_plugin_skill_ids(const std::vector<std::string>& plugin_ids,
                                                 const PluginManifestMap& manifests);

}  // namespace feature::skills
