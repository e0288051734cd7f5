#pragma once
// The skill index of one request: the search paths of its folders, a scan of each through the
// parser, and the plugin skills laid over the result. Built anew on every call, never cached;
// the scan blocks on file reads inside the calling request and takes no lock.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "feature/skills/parser.h"
#include "feature/skills/types.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace feature::skills {

// A folder searched for skills and the source its skills get.
struct SearchPath {
  SkillSource source;
  infra::fs::Place folder;
};

// Up to six folders, lowest priority first: the shipped skills folder, ~/.orvikflow/skills,
// ~/.corvane/skills, the workspace skills folder, <root>/.orvikflow/skills,
// <root>/.corvane/skills. Only existing folders, each once (its first place and source kept);
// the last two count only where they lie inside the root.
std::vector<SearchPath> resolve_search_paths(const std::optional<std::string>& workspace_root,
                                             const std::optional<std::string>& workspace_skills_dir,
                                             const std::optional<std::string>& bundled_skills_dir);

// Appends (source, folder) when the folder opens (infra/fs/place.h) and no equal path is listed.
void push_unique_dir(std::vector<SearchPath>& paths, SkillSource source, infra::fs::Place folder);

// Scans the search paths; a skill of a later path stands over one of the same id of an earlier
// path (within one folder, the one listed later). Paths are read highest precedence first, so
// that a skill past the read's total is always of lower precedence than those kept; it is
// skipped with a warning and still holds its id. An unreadable folder or a broken skill file is
// logged as a warning and skipped. With `read`, the scan is part of a larger read and counts in
// its total.
SkillIndex discover_all(const std::vector<SearchPath>& paths);
SkillIndex discover_all(const std::vector<SearchPath>& paths, ReferenceCache& read);

// Adds the skill of one folder entry, if it is one: an `md` file, or a folder holding SKILL.md.
void discover_skill_entry(const std::filesystem::path& path, SkillSource source, SkillIndex& index);

// Puts the skill under its id, replacing an entry of that id.
void insert_skill(SkillIndex& index, ParsedSkill skill);

// The whole index of a request: the plugin skills over the plain skills; what both scans keep
// counts in one total, read highest precedence first.
SkillIndex load_index(const SkillsListParams& dirs);

// Every skill's entry, sorted by category, then name, each by its bytes.
std::vector<SkillMetadata> list_skills(const SkillsListParams& dirs);

// The texts of the skills asked for, in the order of the ids; an id no skill has is logged and
// left out, an id given twice gives its skill twice. Error: InvalidParams
// "ids must not be empty".
infra::Result<std::vector<SkillContent>> get_skills(const SkillsGetParams& params);

}  // namespace feature::skills
