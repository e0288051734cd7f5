/*
 * Walks the plugin folders under a list of roots and turns them into manifests, a plugin list or
 * skills. Roots are stored in ascending precedence and walked from the back, so the first holder
 * of an id wins and later plugins or skills under that id are passed over. The manifest scans and
 * the skill scan share one folder walk and one manifest decoder but count against separate totals.
 * A folder, manifest or skill that cannot be used is left out and the scan goes on.
 */
#include "feature/skills/plugin_discovery.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "feature/skills/folder_scan.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"
#include "infra/fs/inside.h"
#include "infra/local_data.h"
#include "infra/log.h"
#include "infra/precedence_index.h"

namespace feature::skills {

using infra::codec::path_text;

namespace {

using plugins::composite_skill_id;
using plugins::decode_manifest;

constexpr std::string_view kManifestFile = "plugin.yaml";
constexpr std::string_view kSkillsFolder = "skills";

void warn_plugins(const std::string& message) { infra::log::warn(message); }

void warn_cannot_read(const std::filesystem::path& folder, const infra::AppError& error) {
  warn_plugins(fmt::format("plugins: cannot read {}: {}", path_text(folder), error.message()));
}

// `size`, when given, receives what the manifest was read from.
infra::Result<PluginManifest> manifest_from_text(const std::filesystem::path& path,
                                                 const infra::Result<std::string>& text,
                                                 infra::codec::YamlSize* size = nullptr) {
  // A failed read becomes Internal and a text that does not decode becomes InvalidParams. The path
  // serves only to name the file in these messages; nothing is opened through it here.
  if (!text.ok()) {
    return infra::AppError::internal(
        fmt::format("read {}: {}", path_text(path), text.error().message()));
  }
  auto manifest = decode_manifest(*text, size);
  if (!manifest.ok()) {
    return infra::AppError::invalid_params(
        fmt::format("invalid plugin YAML {}: {}", path_text(path), manifest.error().message()));
  }
  return manifest;
}

// Which of two plugin folders of one root counts above the other.
enum class WithinRoot { first_listed, last_listed };

// Calls `visit(root, listing, name)` for each folder listed in each plugin root, in precedence
// order: the roots from the highest precedence down, each root's folders in listing order or
// its reverse; a root that cannot be listed is logged and passed over.
template <class Visit>
void for_each_plugin_folder(const PluginRootList& roots, WithinRoot within, Visit&& visit) {
  // Reverse order because the list is ascending: with shipped, user and workspace roots the
  // workspace is visited first. The first-wins rule of the callers depends on this.
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
    // The listing lives for one turn of the loop, so a visitor must not keep a reference to it or
    // to the entry name after it returns.
    auto listing = list_folder(root->folder);
    if (!listing.ok()) {
      warn_cannot_read(root->folder.path(), listing.error());
      continue;
    }
    const auto visit_entry = [&](const FolderEntry& entry) {
      if (entry.kind == EntryKind::Folder) visit(*root, *listing, entry.name);
    };
    if (within == WithinRoot::first_listed) {
      std::for_each(listing->entries.begin(), listing->entries.end(), visit_entry);
    } else {
      // Walking backwards makes the last listed folder the first one visited. For folders a, b, c
      // the visits run c, b, a, and c wins an id that all three claim.
      std::for_each(listing->entries.rbegin(), listing->entries.rend(), visit_entry);
    }
  }
}

// The manifest scan shared by the manifest map and the plugin list: calls `record` with the
// source and manifest of the first readable manifest of each non-empty id, in precedence order,
// so that what the scan's total leaves out (skipped with a warning) is of lower precedence; one
// it leaves out still holds its id.
template <class Record>
void scan_manifests(const PluginRootList& roots, WithinRoot within, Record&& record) {
  // Both are local, so each scan starts with a full allowance and no ids taken.
  infra::ListingTotal total;
  infra::PrecedenceIndex<bool> seen;
  for_each_plugin_folder(roots, within, [&](const PluginRoot& root, const ListedFolder& listing,
                                            const std::string& name) {
    // Used for messages only; the read below goes through the open listing folder with a relative
    // path.
    const std::filesystem::path path = root.folder.path() / name / kManifestFile;
    // Read where it stands, inside the plugin root it is listed from.
    auto read = read_text_file_if_present(listing.folder, std::filesystem::path(name) / kManifestFile);
    // A folder without a manifest is passed over silently, while one whose manifest cannot be read
    // or decoded is logged below.
    if (!read.present) return;
    infra::codec::YamlSize size;
    auto manifest = manifest_from_text(path, read.text, &size);
    // A broken manifest returns before any id is held, so a working one of lower precedence can
    // still supply that id.
    if (!manifest.ok()) {
      warn_plugins(fmt::format("plugins: skip {}: {}", path_text(path), manifest.error().display()));
      return;
    }
    // Duplicates leave before the total is charged, so only a manifest that would be recorded uses
    // up allowance.
    if (manifest->id.empty() || seen.holds(manifest->id)) return;
    if (infra::Status kept = total.add(size.bytes, size.values); !kept.ok()) {
      // Holding the id keeps a lower-precedence manifest from quietly taking the place of the one
      // left out. A smaller manifest under another id may still be tried afterwards.
      seen.hold(manifest->id);
      warn_plugins(fmt::format("plugins: skip {}: {}", path_text(path), kept.error().display()));
      return;
    }
    seen.keep(manifest->id, true);
    record(root.source, std::move(manifest).value());
  });
}

}  // namespace

// The first root added for a path keeps it. If the bundled folder is also the user's plugins
// folder, it stays listed as Bundled and the Global entry is dropped.
void push_unique_root(PluginRootList& roots, PluginSource source, infra::fs::Place folder) {
  if (!folder.is_folder()) return;
  for (const auto& existing : roots) {
    if (infra::codec::same_path(existing.folder.path().native(), folder.path().native())) return;
  }
  roots.push_back({source, std::move(folder)});
}

// The order of the three pushes is the precedence order that the scans rely on, so a new source
// has to be inserted at its rank. A source whose folder is not given or not known adds no root.
PluginRootList resolve_plugin_roots(const std::optional<std::string>& workspace_root,
                                    const std::optional<std::string>& bundled_plugins_dir) {
  PluginRootList roots;
  if (bundled_plugins_dir) {
    push_unique_root(roots, PluginSource::Bundled, std::filesystem::path(*bundled_plugins_dir));
  }
  if (auto home = infra::home_folder()) {
    push_unique_root(roots, PluginSource::Global, *home / ".orvikflow" / "plugins");
  }
  if (workspace_root) {
    push_unique_root(roots, PluginSource::Workspace,
                     infra::workspace_place(std::filesystem::path(*workspace_root), "plugins"));
  }
  return roots;
}

infra::Result<PluginManifest> parse_manifest(const std::filesystem::path& path) {
  std::error_code error;
  auto folder = infra::fs::OpenFolder::open(infra::fs::holding_folder(path), error);
  // An unopenable folder is passed on as a failed read, so the caller gets the same "read" message
  // as for an unreadable file.
  if (!folder) return manifest_from_text(path, infra::AppError::internal(error.message()));
  return manifest_from_text(path, read_text_file(*folder, path.filename()));
}

// Asks for last_listed, whereas the plugin list asks for first_listed: two folders of one root
// that share an id can therefore show a different manifest here than in the list.
infra::Result<PluginManifestMap> discover_plugin_manifests(const PluginRootList& roots) {
  PluginManifestMap map;
  scan_manifests(roots, WithinRoot::last_listed, [&](PluginSource, PluginManifest manifest) {
    // Copied out first, because the manifest that owns the id is moved in the same call.
    std::string id = manifest.id;
    map.emplace(std::move(id), std::move(manifest));
  });
  return map;
}

infra::Result<std::vector<PluginMetadata>> list_plugin_metadata(const PluginRootList& roots) {
  // An ordered map, so that the entries leave it sorted by id before they are sorted by name.
  std::map<std::string, std::pair<PluginSource, PluginManifest>> by_id;
  scan_manifests(roots, WithinRoot::first_listed, [&](PluginSource source, PluginManifest manifest) {
    std::string id = manifest.id;
    by_id.emplace(std::move(id), std::make_pair(source, std::move(manifest)));
  });
  std::vector<PluginMetadata> list;
  list.reserve(by_id.size());
  for (auto& [id, entry] : by_id) {
    list.push_back(PluginMetadata::from_manifest(std::move(entry.second), entry.first));
  }
  // Stability keeps plugins of equal name in id order, which makes the list the same from call to
  // call for the same folders.
  std::stable_sort(list.begin(), list.end(), [](const PluginMetadata& a, const PluginMetadata& b) {
    return a.name < b.name;
  });
  return list;
}

infra::Result<SkillIndex> discover_plugin_skills(const PluginRootList& roots) {
  // A fresh cache gives this call its own total; the other overload charges the caller's.
  ReferenceCache references;
  return discover_plugin_skills(roots, references);
}

infra::Result<SkillIndex> discover_plugin_skills(const PluginRootList& roots, ReferenceCache& references) {
  SkillPrecedence index;
  index_plugin_skills(roots, references, index);
  SkillIndex map;
  for (auto& [id, skill] : std::move(index).take()) map.emplace(id, std::move(skill));
  return map;
}

// Fills the index plugin by plugin, from the highest precedence down. Ids already in the index
// block the skills found here, so a caller that shares one index must add its higher-ranking
// skills beforehand.
void index_plugin_skills(const PluginRootList& roots, ReferenceCache& references, SkillPrecedence& index) {
  for_each_plugin_folder(roots, WithinRoot::last_listed, [&](const PluginRoot& root, const ListedFolder& listing,
                                                             const std::string& plugin_name) {
    const std::filesystem::path plugin_folder = root.folder.path() / plugin_name;
    const std::filesystem::path manifest_path = plugin_folder / kManifestFile;
    // This scan passes over a missing or broken manifest without a word.
    auto manifest_text =
        read_text_file(listing.folder, std::filesystem::path(plugin_name) / kManifestFile);
    // No size is asked for, so manifests do not count in the read's total during this scan.
    auto manifest = manifest_from_text(manifest_path, manifest_text);
    if (!manifest.ok()) return;
    const std::filesystem::path skills_folder = plugin_folder / kSkillsFolder;
    // Inside the plugin root; its skills are then read inside the skills folder they are
    // listed from, and each skill's references inside its own folder.
    auto skill_listing = list_sub_folder_if_present(
        listing.folder, std::filesystem::path(plugin_name) / kSkillsFolder);
    if (!skill_listing.ok()) {
      warn_cannot_read(skills_folder, skill_listing.error());
      return;
    }
    // A plugin without a skills folder is normal and is not logged, unlike one whose folder cannot
    // be listed.
    if (!skill_listing->has_value()) return;
    const infra::fs::OpenFolder& listed = (*skill_listing)->folder;
    // The later of two skills of one name counts above the earlier.
    const auto& entries = (*skill_listing)->entries;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
      std::filesystem::path skill_file;
      std::string_view skill_name;
      if (entry->kind == EntryKind::File) {
        if (!has_md_extension(entry->name)) continue;
        // A name without a stem becomes empty and is dropped by the check below.
        skill_name = infra::codec::file_stem(entry->name).value_or("");
        skill_file = skills_folder / entry->name;
      } else if (entry->kind == EntryKind::Folder) {
        skill_name = entry->name;
        skill_file = skills_folder / entry->name / kFolderSkillFile;
      } else {
        continue;
      }
      // The name becomes part of the skill's id, so an empty or non-UTF-8 one is refused before
      // the id is built.
      if (skill_name.empty() || !infra::codec::is_valid_utf8(skill_name)) continue;
      std::string id = composite_skill_id(manifest->id, skill_name);
      // A skill of higher precedence stands under this id: this one cannot change the answer.
      if (index.holds(id)) continue;
      // A placeholder: each branch below either assigns the text or leaves this entry.
      infra::Result<std::string> text = infra::AppError::internal("");
      std::optional<infra::fs::OpenFolder> folder_skill;
      // Flat skills take their references from the skills folder itself; a folder skill switches
      // to its own folder when that was handed back open.
      const infra::fs::OpenFolder* skill_folder = &listed;
      if (entry->kind == EntryKind::File) {
        text = read_text_file(listed, entry->name);
      } else {
        std::optional<FolderSkill> found = read_folder_skill(listed, entry->name);
        if (!found) continue;
        text = std::move(found->text);
        folder_skill = std::move(found->folder);
        // The pointer is taken after the move, and into a variable declared outside the branch, so
        // it is still valid when the parser uses it.
        if (folder_skill) skill_folder = &*folder_skill;
      }
      bool past_total = false;
      auto skill = parse_read_skill_file(skill_file, std::move(text), SkillSource::Plugin,
                                         references, skill_folder, &past_total);
      if (!skill.ok()) {
        // Only a skill past the total blocks its id. One that fails otherwise leaves the id free
        // for a lower-precedence skill.
        if (past_total) index.hold(id);
        warn_plugins(
            fmt::format("plugins: skip {}: {}", path_text(skill_file), skill.error().display()));
        continue;
      }
      // Replaces the id the parser took from the path, so that the metadata matches the index key.
      // The id is copied here because it is moved into the index afterwards.
      skill->metadata.id = id;
      skill->metadata.plugin_id = manifest->id;
      index.keep(std::move(id), std::move(skill).value());
    }
  });
}

// Works from the manifests alone: an id is listed because it is declared, whether or not a skill
// file exists for it.
std::vector<std::string> expand_plugin_skill_ids(const std::vector<std::string>& plugin_ids,
                                                 const PluginManifestMap& manifests) {
  std::vector<std::string> ids;
  for (const auto& plugin_id : plugin_ids) {
    auto it = manifests.find(plugin_id);
    if (it == manifests.end()) {
      warn_plugins(fmt::format("plugins: unknown plugin id: {}", infra::codec::quoted_value(plugin_id)));
      continue;
    }
    for (const auto& skill : it->second.skill_ids) {
      std::string id = composite_skill_id(plugin_id, skill);
      // The linear search keeps first-seen order; naming a plugin twice adds nothing the second
      // time.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
  }
  return ids;
}

// Builds the whole list for one lookup, so the entry returned is the same one the list shows for
// that id.
infra::Result<PluginMetadata> get_plugin_metadata(const PluginRootList& roots, std::string_view id) {
  CORVANE_ASSIGN_OR_RETURN(std::vector<PluginMetadata> list, list_plugin_metadata(roots));
  for (PluginMetadata& plugin : list) {
    // The entry is a reference into the local list, so the explicit move is what spares a copy.
    if (plugin.id == id) return std::move(plugin);
  }
  return infra::AppError::invalid_params(fmt::format("plugin not found: {}", infra::codec::quoted_value(id)));
}

}  // namespace feature::skills
