/*
 * Builds the skill text of a model prompt. A usable preset wins outright; otherwise the ids go
 * through get_skills, and the bodies found are laid out as Markdown sections under one heading.
 */
#include "feature/skills/context.h"

#include "feature/skills/discovery.h"
#include "infra/codec/unicode.h"

namespace feature::skills {

const std::string_view kSkillContextHeading = "### Active Developer Skills / Directives";

std::string format_skill_context(const std::vector<SkillContent>& skills) {
  std::string out;
  for (const auto& skill : skills) {
    // Compared by address, not by content, so a skill listed twice still gets its separator.
    if (&skill != &skills.front()) out += "\n\n";
    out += "#### ";
    out += skill.name;
    out += "\n\n";
    out += infra::codec::trim(skill.body);
  }
  return out;
}

infra::Result<std::optional<std::string>> resolve_skill_context(
    const std::optional<std::vector<std::string>>& ids, const std::optional<std::string>& preset,
    const SkillsListParams& folders) {
  if (preset && !infra::codec::trim(*preset).empty()) return preset;
  // Returning here also keeps an empty id list away from get_skills, which answers one with an
  // error.
  if (!ids || ids->empty()) return std::optional<std::string>();
  SkillsGetParams params{*ids, folders.workspace_root, folders.workspace_skills_dir,
                         folders.bundled_skills_dir, folders.bundled_plugins_dir};
  CORVANE_ASSIGN_OR_RETURN(std::vector<SkillContent> skills, get_skills(params));
  if (skills.empty()) return std::optional<std::string>();
  std::string text(kSkillContextHeading);
  text += "\n\n";
  text += format_skill_context(skills);
  return std::optional<std::string>(std::move(text));
}

}  // namespace feature::skills
