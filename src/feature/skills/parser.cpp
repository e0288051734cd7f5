#include "feature/skills/parser.h"

#include <algorithm>

#include <fmt/format.h>

#include "feature/skills/folder_scan.h"
#include "feature/skills/frontmatter.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

namespace feature::skills {

using infra::codec::path_text;

namespace {

constexpr std::string_view kFolderSkillFile = "SKILL.md";
constexpr std::string_view kOpening = "---";
constexpr std::string_view kClosing = "\n---";
constexpr std::string_view kReferenceFolders[] = {"reference", "references"};

infra::AppError invalid_path(const std::filesystem::path& path) {
  return infra::AppError::invalid_params(fmt::format("invalid skill path: {}", path_text(path)));
}

// The path without its last component ("" when it has one component only).
std::string_view parent_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return "/";
  return parent;
}

infra::Result<std::string> reference_sections(const std::filesystem::path& skill_folder) {
  std::vector<std::string> sections;
  for (std::string_view sub : kReferenceFolders) {
    const std::filesystem::path folder = skill_folder / sub;
    auto listing = list_folder_if_present(folder);
    if (!listing.ok()) {
      return infra::AppError::internal(
          fmt::format("read {}: {}", path_text(folder), listing.error().message()));
    }
    if (!listing->has_value()) continue;
    std::vector<std::string> names;
    for (auto& entry : **listing) {
      if (has_md_extension(entry.name) && infra::codec::is_valid_utf8(entry.name)) {
        names.push_back(std::move(entry.name));
      }
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::filesystem::path file = folder / name;
      auto text = read_text_file(file);
      if (!text.ok()) {
        return infra::AppError::internal(
            fmt::format("read {}: {}", path_text(file), text.error().message()));
      }
      sections.push_back(fmt::format("## Reference: {}\n\n{}", name, infra::codec::trim(*text)));
    }
  }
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
  if (*name == kFolderSkillFile) {
    std::string_view parent = parent_of(text);
    auto folder_name = infra::codec::file_name(parent);
    if (!folder_name || folder_name->empty() || !infra::codec::is_valid_utf8(*folder_name)) {
      return infra::AppError::invalid_params(
          fmt::format("invalid skill folder: {}", path_text(path)));
    }
    return SkillIdentity{std::string(*folder_name), std::filesystem::path(parent)};
  }
  std::string_view stem = infra::codec::file_stem(*name).value_or("");
  if (stem.empty()) return invalid_path(path);
  std::string_view parent = parent_of(text);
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
  auto close = rest.find(kClosing);
  if (close == std::string_view::npos) {
    return infra::AppError::invalid_params("skill file missing closing frontmatter");
  }
  std::string_view body = rest.substr(close + kClosing.size());
  auto start = body.find_first_not_of("\r\n");
  body = start == std::string_view::npos ? std::string_view() : body.substr(start);
  return FrontmatterSplit{rest.substr(0, close), body};
}

infra::Result<std::string> append_reference_files(const std::filesystem::path& skill_folder,
                                                  std::string_view body) {
  CORVANE_ASSIGN_OR_RETURN(std::string sections, reference_sections(skill_folder));
  return join_body(body, sections);
}

const infra::Result<std::string>& ReferenceCache::sections(
    const std::filesystem::path& skill_folder) {
  auto it = by_folder_.find(skill_folder.native());
  if (it == by_folder_.end()) {
    it = by_folder_.emplace(skill_folder.native(), reference_sections(skill_folder)).first;
  }
  return it->second;
}

infra::Result<ParsedSkill> parse_read_skill_file(const std::filesystem::path& path,
                                                 infra::Result<std::string> text,
                                                 SkillSource source, ReferenceCache& references) {
  CORVANE_ASSIGN_OR_RETURN(SkillIdentity identity, resolve_skill_identity(path));
  if (!text.ok()) return std::move(text).error();
  CORVANE_ASSIGN_OR_RETURN(FrontmatterSplit split, split_frontmatter(*text));
  CORVANE_ASSIGN_OR_RETURN(SkillFrontmatter frontmatter, decode_frontmatter(split.frontmatter));
  if (frontmatter.id && *frontmatter.id != identity.id) {
    return infra::AppError::invalid_params(
        fmt::format("skill id mismatch in {}: frontmatter id '{}' != expected id '{}'",
                    path_text(path), *frontmatter.id, identity.id));
  }
  const auto& sections = references.sections(identity.skill_folder);
  if (!sections.ok()) return sections.error();
  ParsedSkill skill;
  skill.metadata.id = std::move(identity.id);
  skill.metadata.name = std::move(frontmatter.name);
  skill.metadata.category = std::move(frontmatter.category);
  skill.metadata.description = std::move(frontmatter.description);
  skill.metadata.trigger_keywords = std::move(frontmatter.trigger_keywords);
  skill.metadata.source = source;
  skill.body = join_body(split.body, *sections);
  return skill;
}

infra::Result<ParsedSkill> parse_skill_file(const std::filesystem::path& path, SkillSource source) {
  ReferenceCache references;
  return parse_read_skill_file(path, read_text_file(path), source, references);
}

}  // namespace feature::skills
