#pragma once
// The skill-file parser: turns one Markdown file with a YAML front matter into a ParsedSkill.
// It only reads, keeps nothing between calls and takes no lock.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "feature/skills/types.h"
#include "infra/bound.h"
#include "infra/fs/folder.h"
#include "infra/listing_total.h"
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

// A reference file is read up to this size. The skill context goes into a prompt whole, and the
// largest skill context a host can hand in itself travels in a request body of 2 MiB: no prompt
// uses a reference larger than that.
inline constexpr std::size_t kReferenceFileBytes = 2 * infra::kMiB;

// The trimmed body followed by one "## Reference: {name}" section per `md` file directly in the
// skill folder's `reference` and then `references` sub-folder, each folder's files sorted by
// their bytes. Reference files are read where they stand, inside the skill folder, as regular
// files of at most kReferenceFileBytes. Errors: Internal "read {}: {}".
infra::Result<std::string> append_reference_files(const std::filesystem::path& skill_folder,
                                                  std::string_view body);

// Parses one skill file; `source` is recorded in the metadata, pluginId stays absent.
infra::Result<ParsedSkill> parse_skill_file(const std::filesystem::path& path, SkillSource source);

// What one catalog read shares between the skill files it parses: flat skills of one folder
// share that folder's reference files, which are then listed and read once per read, and the
// read's total (infra/listing_total.h), in which each reference file read and each skill kept
// counts. Lives for one catalog read only.
class ReferenceCache {
 public:
  // The reference sections of `skill_folder` joined by blank lines (empty when it has none);
  // `open` is that folder when the caller has it open, else it is opened by its path. A file
  // past the total fails them as an unreadable one does ("read {path}: the listing's total
  // exceeds 64 MiB").
  const infra::Result<std::string>& sections(const std::filesystem::path& skill_folder,
                                             const infra::fs::OpenFolder* open = nullptr);
  // Whether the sections of `skill_folder` failed because a file passed the read's total.
  bool past_total(const std::filesystem::path& skill_folder) const;
  infra::ListingTotal& total() { return total_; }

 private:
  struct Sections {
    infra::Result<std::string> text = std::string();
    bool past_total = false;
  };
  std::map<std::string, Sections> by_folder_;
  infra::ListingTotal total_;
};

// parse_skill_file for a catalog read: `text` is the outcome of reading `path`, done by the
// caller when it looked for the file; the identity is still checked first. `skill_folder` is
// the skill's folder when the caller has it open. The skill counts in the read's total (its
// front matter's values and texts, its body); past it the skill fails with the total's message,
// and `past_total`, when given, is set (a skill that fails otherwise leaves it false).
infra::Result<ParsedSkill> parse_read_skill_file(const std::filesystem::path& path,
                                                 infra::Result<std::string> text,
                                                 SkillSource source, ReferenceCache& references,
                                                 const infra::fs::OpenFolder* skill_folder = nullptr,
                                                 bool* past_total = nullptr);

}  // namespace feature::skills
