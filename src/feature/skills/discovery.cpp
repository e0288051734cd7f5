#include "feature/skills/discovery.h"

#include <algorithm>

#include <fmt/format.h>

#include "feature/skills/folder_scan.h"
#include "feature/skills/plugin_discovery.h"
#include "infra/codec/paths.h"
#include "infra/fs/inside.h"
#include "infra/local_data.h"
#include "infra/log.h"

namespace feature::skills {

using infra::codec::path_text;

namespace {


void warn_skip(const std::filesystem::path& path, const infra::AppError& error) {
  infra::log::warn(fmt::format("skills: skip {}: {}", path_text(path), error.display()));
}

// One entry of a listed skills folder, read where it stands: a flat skill's file and a folder
// skill's SKILL.md inside the listed folder, a skill's references inside its own folder.
void discover_entry(const infra::fs::OpenFolder& listed, const std::filesystem::path& folder,
                    const std::string& name, EntryKind kind, SkillSource source, SkillIndex& index,
                    ReferenceCache& references) {
  const std::filesystem::path path = folder / name;
  if (kind == EntryKind::File) {
    if (!has_md_extension(name)) return;
    // A flat skill's folder is the one listed.
    auto skill = parse_read_skill_file(path, read_text_file(listed, name), source, references, &listed);
    if (skill.ok()) {
      insert_skill(index, std::move(skill).value());
    } else {
      warn_skip(path, skill.error());
    }
    return;
  }
  if (kind != EntryKind::Folder) return;
  const std::filesystem::path file = path / kFolderSkillFile;
  std::optional<FolderSkill> found = read_folder_skill(listed, name);
  if (!found) return;
  auto skill = parse_read_skill_file(file, std::move(found->text), source, references,
                                     found->folder ? &*found->folder : nullptr);
  if (skill.ok()) {
    insert_skill(index, std::move(skill).value());
  } else {
    warn_skip(file, skill.error());
  }
}

EntryKind kind_of(const std::filesystem::path& path) {
  std::error_code ec;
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
    if (infra::codec::same_path(existing.folder.path().native(), folder.path().native())) return;
  }
  paths.push_back({source, std::move(folder)});
}

std::vector<SearchPath> resolve_search_paths(const std::optional<std::string>& workspace_root,
                                             const std::optional<std::string>& workspace_skills_dir,
                                             const std::optional<std::string>& bundled_skills_dir) {
  std::vector<SearchPath> paths;
  if (bundled_skills_dir) {
    push_unique_dir(paths, SkillSource::Bundled, std::filesystem::path(*bundled_skills_dir));
  }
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
  ReferenceCache references;
  std::error_code error;
  const std::filesystem::path folder = infra::fs::holding_folder(path);
  auto listed = infra::fs::OpenFolder::open(folder, error);
  if (!listed) return;
  discover_entry(*listed, path.parent_path(), path.filename().native(), kind_of(path), source, index,
                 references);
}

SkillIndex discover_all(const std::vector<SearchPath>& paths) {
  ReferenceCache references;
  return discover_all(paths, references);
}

SkillIndex discover_all(const std::vector<SearchPath>& paths, ReferenceCache& references) {
  SkillIndex index;
  for (const auto& search_path : paths) {
    auto listing = list_folder(search_path.folder);
    if (!listing.ok()) {
      infra::log::warn(fmt::format("skills: cannot read {}: {}", path_text(search_path.folder.path()),
                                     listing.error().message()));
      continue;
    }
    for (const auto& entry : listing->entries) {
      discover_entry(listing->folder, search_path.folder.path(), entry.name, entry.kind,
                     search_path.source, index, references);
    }
  }
  return index;
}

SkillIndex load_index(const SkillsListParams& dirs) {
  ReferenceCache read;
  SkillIndex index = discover_all(resolve_search_paths(
      dirs.workspace_root, dirs.workspace_skills_dir, dirs.bundled_skills_dir), read);
  auto roots = resolve_plugin_roots(dirs.workspace_root, dirs.bundled_plugins_dir);
  auto plugin_skills = discover_plugin_skills(roots, read);
  if (plugin_skills.ok()) {
    for (auto& [id, skill] : *plugin_skills) index.insert_or_assign(id, std::move(skill));
  }
  return index;
}

std::vector<SkillMetadata> list_skills(const SkillsListParams& dirs) {
  SkillIndex index = load_index(dirs);
  std::vector<SkillMetadata> list;
  list.reserve(index.size());
  for (auto& [id, skill] : index) list.push_back(std::move(skill.metadata));
  std::stable_sort(list.begin(), list.end(), [](const SkillMetadata& a, const SkillMetadata& b) {
    if (a.category != b.category) return a.category < b.category;
    return a.name < b.name;
  });
  return list;
}

infra::Result<std::vector<SkillContent>> get_skills(const SkillsGetParams& params) {
  if (params.ids.empty()) return infra::AppError::invalid_params("ids must not be empty");
  SkillIndex index = load_index(params.folders());
  std::vector<SkillContent> found;
  for (const auto& id : params.ids) {
    auto it = index.find(id);
    if (it == index.end()) {
      infra::log::warn(fmt::format("skills: id not found: {}", id));
      continue;
    }
    const auto& skill = it->second;
    found.push_back({skill.metadata.id, skill.metadata.name, skill.body});
  }
  return found;
}

}  // namespace feature::skills
