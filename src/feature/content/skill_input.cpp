/*
 * Turns the id text of a selection into skill context, or into a warning when the lookup gives
 * none. The text is split first, and the ids go to the lookup together with the four folders. A
 * failed lookup passes straight through as the error.
 */
#include "feature/content/skill_input.h"

#include "feature/skills/context.h"
#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"

namespace feature::content {

std::vector<std::string> parse_skill_ids(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  // The bound takes in the size itself so that the last piece is read too. For "a, b" start goes
  // 0, 2, 5: the second search finds no comma, comma becomes 4, and 5 ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = infra::codec::trim(text.substr(start, comma - start));
    if (!piece.empty()) ids.emplace_back(piece);
    start = comma + 1;
  }
  return ids;
}

skills::SkillsListParams skills_list_params(const SkillSelection& selection) {
  return {selection.skills_workspace_root, selection.workspace_skills_dir,
          selection.bundled_skills_dir, selection.bundled_plugins_dir};
}

infra::Result<SkillContextInput> resolve_skill_context_for_input(const SkillSelection& selection) {
  std::vector<std::string> ids = parse_skill_ids(selection.skill_ids.value_or(""));
  if (ids.empty()) return SkillContextInput{};
  CORVANE_ASSIGN_OR_RETURN(
      std::optional<std::string> context,
      skills::resolve_skill_context(ids, std::nullopt, skills_list_params(selection)));
  SkillContextInput out;
  if (context) {
    out.context = std::move(context);
    return out;
  }
  std::string warning = "skills not found: ";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) warning += ", ";
    warning += infra::codec::quoted_value(ids[i]);
  }
  out.warnings.push_back(std::move(warning));
  return out;
}

}  // namespace feature::content
