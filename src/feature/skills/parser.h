#pragma once
// The skill-file parser: turns one Markdown file with a YAML front matter into a ParsedSkill.
// It only reads, keeps nothing between calls and takes no lock.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "feature/skills/types.h"
#include "infra/result.h"

namespace feature::skills {

// A skill's id and the folder whose reference files it carries.
struct SkillIdentity {
  std::string id;
  std::filesystem::path skill_folder;
};

// A file named SKILL.md is a folder skill: its id is its folder's name. Any other file is a
// flat skill: its id is the file name without its last extension, and its skill folder is the
// folder that holds it. Errors: InvalidParams "invalid skill path: {}" / "invalid skill
// folder: {}", naming the path as passed.
infra::Result<SkillIdentity> resolve_skill_identity(const std::filesystem::path& path);

// Views into `text` (nothing copied).
struct FrontmatterSplit {
  std::string_view frontmatter;
  std::string_view body;
};

// Splits leading white space, "---", the front matter up to the first "\n---", and the body
// (less the line feeds and carriage returns at its start). Errors: InvalidParams "skill file
// missing frontmatter" / "skill file missing closing frontmatter".
infra::Result<FrontmatterSplit> split_frontmatter(std::string_view text);

// The trimmed body followed by one "## Reference: {name}" section per `md` file directly in the
// skill folder's `reference` and then `references` sub-folder, each folder's files sorted by
// their bytes. Errors: Internal "read {}: {}".
infra::Result<std::string> append_reference_files(const std::filesystem::path& skill_folder,
                                                  std::string_view body);

// Parses one skill file; `source` is recorded in the metadata, pluginId stays absent.
infra::Result<ParsedSkill> parse_skill_file(const std::filesystem::path& path, SkillSource source);

// What one catalog read shares between the skill files it parses: flat skills of one folder
// share that folder's reference files, which are then listed and read once per read. Lives for
// one catalog read only.
class ReferenceCache {
 public:
  // The reference sections of `skill_folder` joined by blank lines (empty when it has none).
  const infra::Result<std::string>& sections(const std::filesystem::path& skill_folder);

 private:
  std::map<std::string, infra::Result<std::string>> by_folder_;
};

// parse_skill_file for a catalog read: `text` is the outcome of reading `path`, done by the
// caller when it looked for the file; the identity is still checked first.
infra::Result<ParsedSkill> parse_read_skill_file(const std::filesystem::path& path,
                                                 infra::Result<std::string> text,
                                                 SkillSource source, ReferenceCache& references);

}  // namespace feature::skills
