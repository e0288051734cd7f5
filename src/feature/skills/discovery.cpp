/*
 * Builds the skill index of one request and answers the list and get calls from it. load_index
 * resolves the folders and passes one SkillPrecedence through the plugin scan and then the plain
 * scan. In the plain scan each folder entry goes through discover_entry, and settle keeps the
 * parser's result or logs why it failed. Reading runs from the highest precedence to the lowest,
 * because a file whose id is already held is skipped unread. One ReferenceCache goes through both
 * scans, so that they count in the same total.
 */
#include "feature/skills/discovery.h"

#include <algorithm>

#include <fmt/format.h>

#include "feature/skills/folder_scan.h"
#include "feature/skills/plugin_discovery.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/fs/inside.h"
#include "infra/local_data.h"
#include "infra/log.h"

namespace feature::skills {

using infra::codec::path_text;

namespace {


// The path is added here because the read errors of folder_scan come without one.
void warn_skip(const std::filesystem::path& path, const infra::AppError& error) {
  infra::log::warn(fmt::format("skills: skip {}: {}", path_text(path), error.display()));
}

// Whether a skill of higher precedence holds the id of the skill file at `file`.
bool held(const SkillPrecedence& index, const std::filesystem::path& file) {
  // A path that gives no identity counts as not held, so the parser still runs on it and reports
  // what is wrong.
  auto identity = resolve_skill_identity(file);
  return identity.ok() && index.holds(identity->id);
}

// A parsed skill into the index; a failed one is logged, and holds its id when it failed for
// the read's total.
void settle(SkillPrecedence& index, const std::filesystem::path& file, infra::Result<ParsedSkill> skill,
            bool past_total) {
  if (skill.ok()) {
    // The id is copied out first because the skill that contains it is moved in the same call.
    std::string id = skill->metadata.id;
    index.keep(std::move(id), std::move(skill).value());
    return;
  }
  // Only a skill left out for the total blocks its id. A broken file leaves the id free, so a
  // skill of lower precedence with the same id can still be used.
  if (auto identity = resolve_skill_identity(file); past_total && identity.ok()) index.hold(identity->id);
  warn_skip(file, skill.error());
}

// One entry of a listed skills folder, read where it stands: a flat skill's file and a folder
// skill's SKILL.md inside the listed folder, a skill's references inside its own folder. An
// entry whose id a skill of higher precedence holds is not read.
void discover_entry(const infra::fs::OpenFolder& listed, const std::filesystem::path& folder,
                    const std::string& name, EntryKind kind, SkillSource source, SkillPrecedence& index,
                    ReferenceCache& references) {
  // The joined path serves identity and messages; the reads below go through the open folder
  // `listed`.
  const std::filesystem::path path = folder / name;
  bool past_total = false;
  if (kind == EntryKind::File) {
    // Asking before the read means that a file which would lose anyway adds nothing to the total.
    if (!has_md_extension(name) || held(index, path)) return;
    // A flat skill's folder is the one listed.
    auto skill = parse_read_skill_file(path, read_text_file(listed, name), source, references, &listed,
                                       &past_total);
    settle(index, path, std::move(skill), past_total);
    return;
  }
  if (kind != EntryKind::Folder) return;
  // The id comes from the folder, not from the file: entry "review" gives "review/SKILL.md" and so
  // the id "review".
  const std::filesystem::path file = path / kFolderSkillFile;
  if (held(index, file)) return;
  std::optional<FolderSkill> found = read_folder_skill(listed, name);
  // A folder without SKILL.md is simply not a skill and is passed over without a warning.
  if (!found) return;
  // When the skill's folder could not be opened, `text` already holds an error, and the parser
  // returns before it would look for references with the null folder.
  auto skill = parse_read_skill_file(file, std::move(found->text), source, references,
                                     found->folder ? &*found->folder : nullptr, &past_total);
  settle(index, file, std::move(skill), past_total);
}

// The search paths into `index`, highest precedence first: the paths from the last to the
// first, each folder's entries from the last listed to the first.
void index_search_paths(const std::vector<SearchPath>& paths, ReferenceCache& references,
                        SkillPrecedence& index) {
  // With folders A and B, and B listing x and then y, the order is B/y, B/x, then the entries of
  // A.
  for (auto search_path = paths.rbegin(); search_path != paths.rend(); ++search_path) {
    auto listing = list_folder(search_path->folder);
    if (!listing.ok()) {
      infra::log::warn(fmt::format("skills: cannot read {}: {}", path_text(search_path->folder.path()),
                                   listing.error().message()));
      continue;
    }
    for (auto entry = listing->entries.rbegin(); entry != listing->entries.rend(); ++entry) {
      discover_entry(listing->folder, search_path->folder.path(), entry->name, entry->kind,
                     search_path->source, index, references);
    }
  }
}

SkillIndex as_index(SkillPrecedence index) {
  SkillIndex out;
  for (auto& [id, skill] : std::move(index).take()) out.emplace(id, std::move(skill));
  return out;
}

EntryKind kind_of(const std::filesystem::path& path) {
  std::error_code ec;
  // status follows links, so a link gets the kind of its target, and a missing path ends as Other.
  auto status = std::filesystem::status(path, ec);
  if (ec) return EntryKind::Other;
  if (std::filesystem::is_regular_file(status)) return EntryKind::File;
  if (std::filesystem::is_directory(status)) return EntryKind::Folder;
  return EntryKind::Other;
}

}  // namespace

void push_unique_dir(std::vector<SearchPath>& paths, SkillSource source, infra::fs::Place folder) {
  if (!folder.is_folder()) return;
  for (const auto& existing : paths) {
    // An equal folder keeps its earlier, lower place: a workspace skills folder that is also the
    // bundled one stays Bundled and does not rise in precedence.
    if (infra::codec::same_path(existing.folder.path().native(), folder.path().native())) return;
  }
  paths.push_back({source, std::move(folder)});
}

std::vector<SearchPath> resolve_search_paths(const std::optional<std::string>& workspace_root,
                                             const std::optional<std::string>& workspace_skills_dir,
                                             const std::optional<std::string>& bundled_skills_dir) {
  // The order of the pushes is the precedence. index_search_paths walks this list backwards, so
  // moving a push changes which skill wins an id.
  std::vector<SearchPath> paths;
  if (bundled_skills_dir) {
    push_unique_dir(paths, SkillSource::Bundled, std::filesystem::path(*bundled_skills_dir));
  }
  // Without a home folder the two Global folders are left out and the rest still count.
  if (auto home = infra::home_folder()) {
    push_unique_dir(paths, SkillSource::Global, *home / ".orvikflow" / "skills");
    push_unique_dir(paths, SkillSource::Global, *home / ".corvane" / "skills");
  }
  if (workspace_skills_dir) {
    const std::optional<std::filesystem::path> root =
        workspace_root ? std::optional<std::filesystem::path>(*workspace_root) : std::nullopt;
    push_unique_dir(paths, SkillSource::Workspace,
                    infra::fs::Place::named(std::filesystem::path(*workspace_skills_dir), root));
  }
  if (workspace_root) {
    const std::filesystem::path root(*workspace_root);
    push_unique_dir(paths, SkillSource::Workspace, infra::workspace_place(root, "skills"));
    push_unique_dir(paths, SkillSource::Workspace, infra::fs::Place::below(root, ".corvane/skills"));
  }
  return paths;
}

void insert_skill(SkillIndex& index, ParsedSkill skill) {
  std::string id = skill.metadata.id;
  index.insert_or_assign(std::move(id), std::move(skill));
}

void discover_skill_entry(const std::filesystem::path& path, SkillSource source,
                          SkillIndex& index) {
  // A cache of its own, so this entry counts in a fresh total and not in that of any other scan.
  ReferenceCache references;
  std::error_code error;
  const std::filesystem::path folder = infra::fs::holding_folder(path);
  auto listed = infra::fs::OpenFolder::open(folder, error);
  // A folder that does not open leaves `index` as it was, without a warning.
  if (!listed) return;
  // Collected apart from `index`, so that an id already in `index` does not stop the read;
  // insert_skill then replaces the old entry.
  SkillPrecedence found;
  discover_entry(*listed, path.parent_path(), path.filename().native(), kind_of(path), source, found,
                 references);
  for (auto& [id, skill] : std::move(found).take()) insert_skill(index, std::move(skill));
}

SkillIndex discover_all(const std::vector<SearchPath>& paths) {
  // A scan on its own gets a fresh total.
  ReferenceCache references;
  return discover_all(paths, references);
}

SkillIndex discover_all(const std::vector<SearchPath>& paths, ReferenceCache& references) {
  SkillPrecedence index;
  index_search_paths(paths, references, index);
  return as_index(std::move(index));
}

SkillIndex load_index(const SkillsListParams& dirs) {
  // Highest precedence first, so that what the read's total leaves out is of lower precedence:
  // the plugin skills, which stand over a plain skill of their id, then the plain ones.
  ReferenceCache read;
  SkillPrecedence index;
  index_plugin_skills(resolve_plugin_roots(dirs.workspace_root, dirs.bundled_plugins_dir), read, index);
  index_search_paths(resolve_search_paths(dirs.workspace_root, dirs.workspace_skills_dir, dirs.bundled_skills_dir),
                     read, index);
  return as_index(std::move(index));
}

std::vector<SkillMetadata> list_skills(const SkillsListParams& dirs) {
  SkillIndex index = load_index(dirs);
  std::vector<SkillMetadata> list;
  list.reserve(index.size());
  // The index is local and used up here, so the metadata is moved out and the bodies are dropped
  // with it.
  for (auto& [id, skill] : index) list.push_back(std::move(skill.metadata));
  // Skills equal in both category and name keep the order in which the index gave them.
  std::stable_sort(list.begin(), list.end(), [](const SkillMetadata& a, const SkillMetadata& b) {
    if (a.category != b.category) return a.category < b.category;
    return a.name < b.name;
  });
  return list;
}

infra::Result<std::vector<SkillContent>> get_skills(const SkillsGetParams& params) {
  // Refused before any folder is read.
  if (params.ids.empty()) return infra::AppError::invalid_params("ids must not be empty");
  SkillIndex index = load_index(params.folders());
  std::vector<SkillContent> found;
  for (const auto& id : params.ids) {
    auto it = index.find(id);
    if (it == index.end()) {
      infra::log::warn(fmt::format("skills: id not found: {}", infra::codec::quoted_value(id)));
      continue;
    }
    const auto& skill = it->second;
    // Copied rather than moved, because the same id may come again later in the list and must find
    // its skill intact.
    found.push_back({skill.metadata.id, skill.metadata.name, skill.body});
  }
  // The list may be empty when none of the ids is known; resolve_skill_context takes that as no
  // context.
  return found;
}

}  // namespace feature::skills
