/*
 * Turns the text of a skill file into a ParsedSkill. parse_read_skill_file takes the identity from
 * the path, splits off and decodes the front matter, checks its id against the path, joins the
 * reference files to the body and adds the size to the read's total; the first step that fails
 * ends the parse. ReferenceCache keeps one result for each skill folder and the running total, so
 * the files of one scan must be parsed with the same cache.
 */
#include "feature/skills/parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "feature/skills/folder_scan.h"
#include "feature/skills/frontmatter.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"
#include "infra/fs/inside.h"

namespace feature::skills {

using infra::codec::path_text;

namespace {

constexpr std::string_view kOpening = "---";
// The line break is part of the marker, so dashes in the middle of a line do not end the front
// matter.
constexpr std::string_view kClosing = "\n---";
// This order is also the order of the sections in the body: files of "reference" come before those
// of "references".
constexpr std::string_view kReferenceFolders[] = {"reference", "references"};

infra::AppError invalid_path(const std::filesystem::path& path) {
  return infra::AppError::invalid_params(fmt::format("invalid skill path: {}", path_text(path)));
}

// The path without its last component ("" when it has one component only).
std::string_view parent_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "/a/b/SKILL.md" gives "/a/b", "a//b" gives "a", "/a" gives "/" and "a" gives "".
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return parent;
}

// The skill folder, open: the one a catalog read opened, else opened by its path.
infra::Result<const infra::fs::OpenFolder*> open_skill_folder(const std::filesystem::path& skill_folder,
                                                               const infra::fs::OpenFolder* open,
                                                               std::optional<infra::fs::OpenFolder>& own) {
  // A folder passed in stays the caller's. Otherwise the result points into `own`, which must
  // outlive every use of it.
  if (open != nullptr) return open;
  std::error_code error;
  own = infra::fs::OpenFolder::open(skill_folder, error);
  if (!own) {
    return infra::AppError::internal(
        fmt::format("read {}: {}", path_text(skill_folder), error.message()));
  }
  return &*own;
}

// Reference files are read where they stand, inside the skill's own folder: a link that leads
// out of it (to a key, to /dev/zero) fails the skill as an unreadable file does, and so does a
// file past what the read may still keep.
infra::Result<std::string> reference_sections(const std::filesystem::path& skill_folder,
                                              const infra::fs::OpenFolder* open,
                                              infra::ListingTotal& total, bool& past_total) {
  // Declared at this level so that a folder opened here stays open until the last reference is
  // read.
  std::optional<infra::fs::OpenFolder> own;
  CORVANE_ASSIGN_OR_RETURN(const infra::fs::OpenFolder* skill, open_skill_folder(skill_folder, open, own));
  std::vector<std::string> sections;
  for (std::string_view sub : kReferenceFolders) {
    const std::filesystem::path folder = skill_folder / sub;
    auto listing = list_sub_folder_if_present(*skill, sub);
    if (!listing.ok()) {
      return infra::AppError::internal(
          fmt::format("read {}: {}", path_text(folder), listing.error().message()));
    }
    // A skill without this sub-folder just has no references there.
    if (!listing->has_value()) continue;
    std::vector<std::string> names;
    for (auto& entry : (*listing)->entries) {
      // The name is written into the section heading as text, so a name that is not UTF-8 is left
      // out, without a message.
      if (has_md_extension(entry.name) && infra::codec::is_valid_utf8(entry.name)) {
        names.push_back(std::move(entry.name));
      }
    }
    // Sorted by bytes, so the body does not depend on the order of the listing; "10.md" comes
    // before "2.md".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // A reference removed since its folder was listed is not there; the others still count.
      auto text = read_listed_text_file(*skill, std::filesystem::path(sub) / name, kReferenceFileBytes);
      // `kept` takes the read's error or the total's, so both leave through the one message below.
      infra::Status kept = text.ok() ? infra::ok_status() : infra::Status(text.error());
      if (kept.ok() && *text) {
        // The size counted is that of the text as read, before trimming.
        kept = total.add((*text)->size(), 1);
        // Set only by the total and left false by a read error; settle needs the difference to
        // decide whether the id stays held.
        past_total = !kept.ok();
      }
      if (!kept.ok()) {
        return infra::AppError::internal(
            fmt::format("read {}: {}", path_text(folder / name), kept.error().message()));
      }
      if (!*text) continue;
      sections.push_back(fmt::format("## Reference: {}\n\n{}", name, infra::codec::trim(**text)));
    }
  }
  // Without sections this is the empty string, for which join_body adds nothing to the body.
  return fmt::format("{}", fmt::join(sections, "\n\n"));
}

std::string join_body(std::string_view body, std::string_view sections) {
  std::string out(infra::codec::trim(body));
  if (!sections.empty()) {
    out += "\n\n";
    out += sections;
  }
  return out;
}

}  // namespace

infra::Result<SkillIdentity> resolve_skill_identity(const std::filesystem::path& path) {
  const std::string& text = path.native();
  auto name = infra::codec::file_name(text);
  if (!name || !infra::codec::is_valid_utf8(*name)) return invalid_path(path);
  // "skills/review/SKILL.md" gives id "review" and folder "skills/review". The flat
  // "skills/review.md" gives the same id but the folder "skills", so its references are looked for
  // there.
  if (*name == kFolderSkillFile) {
    std::string_view parent = parent_of(text);
    auto folder_name = infra::codec::file_name(parent);
    // A bare "SKILL.md" ends here, as no folder in the path can give it an id.
    if (!folder_name || folder_name->empty() || !infra::codec::is_valid_utf8(*folder_name)) {
      return infra::AppError::invalid_params(
          fmt::format("invalid skill folder: {}", path_text(path)));
    }
    return SkillIdentity{std::string(*folder_name), std::filesystem::path(parent)};
  }
  std::string_view stem = infra::codec::file_stem(*name).value_or("");
  if (stem.empty()) return invalid_path(path);
  std::string_view parent = parent_of(text);
  // A path of one component, such as "notes.md", gets "." as its folder, so that there is a path
  // to open for the references.
  return SkillIdentity{std::string(stem),
                       std::filesystem::path(parent.empty() ? std::string_view(".") : parent)};
}

infra::Result<FrontmatterSplit> split_frontmatter(std::string_view text) {
  std::string_view rest = infra::codec::trim_start(text);
  if (!rest.starts_with(kOpening)) {
    return infra::AppError::invalid_params("skill file missing frontmatter");
  }
  rest.remove_prefix(kOpening.size());
  if (rest.starts_with('\n')) rest.remove_prefix(1);
  // For "---\nname: A\n---\n\nText" the marker is found at 7, which gives the front matter "name:
  // A" and, after the line breaks are dropped, the body "Text".
  auto close = rest.find(kClosing);
  if (close == std::string_view::npos) {
    return infra::AppError::invalid_params("skill file missing closing frontmatter");
  }
  std::string_view body = rest.substr(close + kClosing.size());
  auto start = body.find_first_not_of("\r\n");
  // A body of line breaks alone becomes empty, which is no error.
  body = start == std::string_view::npos ? std::string_view() : body.substr(start);
  return FrontmatterSplit{rest.substr(0, close), body};
}

infra::Result<std::string> append_reference_files(const std::filesystem::path& skill_folder,
                                                  std::string_view body) {
  // This call counts against a total of its own, and the flag is dropped because the error already
  // says what failed.
  infra::ListingTotal total;
  bool past_total = false;
  CORVANE_ASSIGN_OR_RETURN(std::string sections, reference_sections(skill_folder, nullptr, total, past_total));
  return join_body(body, sections);
}

const infra::Result<std::string>& ReferenceCache::sections(const std::filesystem::path& skill_folder,
                                                           const infra::fs::OpenFolder* open) {
  auto it = by_folder_.find(skill_folder.native());
  if (it == by_folder_.end()) {
    Sections read;
    // A failure is stored like a good result, so flat skills sharing a folder have its references
    // read once and all get the same error.
    read.text = reference_sections(skill_folder, open, total_, read.past_total);
    it = by_folder_.emplace(skill_folder.native(), std::move(read)).first;
  }
  return it->second.text;
}

bool ReferenceCache::past_total(const std::filesystem::path& skill_folder) const {
  auto it = by_folder_.find(skill_folder.native());
  // A folder that was not read through this cache answers false.
  return it != by_folder_.end() && it->second.past_total;
}

infra::Result<ParsedSkill> parse_read_skill_file(const std::filesystem::path& path,
                                                 infra::Result<std::string> text,
                                                 SkillSource source, ReferenceCache& references,
                                                 const infra::fs::OpenFolder* skill_folder,
                                                 bool* past_total) {
  // Cleared first, so that each early return below leaves it false unless the total was the cause.
  if (past_total != nullptr) *past_total = false;
  // The path is judged before the text, so a bad path is reported even when the read failed too.
  CORVANE_ASSIGN_OR_RETURN(SkillIdentity identity, resolve_skill_identity(path));
  if (!text.ok()) return std::move(text).error();
  CORVANE_ASSIGN_OR_RETURN(FrontmatterSplit split, split_frontmatter(*text));
  infra::codec::YamlSize size;
  CORVANE_ASSIGN_OR_RETURN(SkillFrontmatter frontmatter, decode_frontmatter(split.frontmatter, &size));
  // The id in the front matter may be left out but may not differ: "review.md" with the id "audit"
  // is refused.
  if (frontmatter.id && *frontmatter.id != identity.id) {
    return infra::AppError::invalid_params(
        fmt::format("skill id mismatch in {}: frontmatter id '{}' != expected id '{}'",
                    path_text(path), infra::codec::quoted_value(*frontmatter.id), identity.id));
  }
  // Done after the id check, so a file refused above neither reads references nor adds to the
  // total.
  const auto& sections = references.sections(identity.skill_folder, skill_folder);
  if (!sections.ok()) {
    // Asked of the cache, because the failure may stem from an earlier skill of the same folder.
    if (past_total != nullptr) *past_total = references.past_total(identity.skill_folder);
    return sections.error();
  }
  ParsedSkill skill;
  skill.metadata.id = std::move(identity.id);
  skill.metadata.name = std::move(frontmatter.name);
  skill.metadata.category = std::move(frontmatter.category);
  skill.metadata.description = std::move(frontmatter.description);
  skill.metadata.trigger_keywords = std::move(frontmatter.trigger_keywords);
  skill.metadata.source = source;
  skill.body = join_body(split.body, *sections);
  // The references count again here as part of the body, since each skill keeps its own copy of
  // them; their first count was for the cached text.
  if (infra::Status kept = references.total().add(size.bytes + skill.body.size(), size.values); !kept.ok()) {
    if (past_total != nullptr) *past_total = true;
    return kept.error();
  }
  return skill;
}

infra::Result<ParsedSkill> parse_skill_file(const std::filesystem::path& path, SkillSource source) {
  // A fresh cache limits the total to this one file and its references.
  ReferenceCache references;
  std::error_code error;
  auto folder = infra::fs::OpenFolder::open(infra::fs::holding_folder(path), error);
  // A folder that does not open becomes the failure of the text, so the parser reports it in the
  // same way as a failed read.
  infra::Result<std::string> text = folder ? read_text_file(*folder, path.filename())
                                           : infra::Result<std::string>(infra::AppError::internal(error.message()));
  // No open folder is handed over, so the references are reached by opening the skill folder from
  // its path.
  return parse_read_skill_file(path, std::move(text), source, references);
}

}  // namespace feature::skills
