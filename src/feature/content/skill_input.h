#pragma once
// The skill inputs that the content commands share: the comma-separated id list, the four
// folders, and the skill context they resolve to with its warning.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/skills/types.h"
#include "infra/result.h"

namespace feature::content {

// The pieces of `text` between commas, each trimmed, empty ones dropped, in order (duplicates
// stay).
std::vector<std::string> parse_skill_ids(std::string_view text);

// What a content request says about skills; the JSON keys are "skillIds",
// "skillsWorkspaceRoot", "workspaceSkillsDir", "bundledSkillsDir" and "bundledPluginsDir".
struct SkillSelection {
  std::optional<std::string> skill_ids;
  std::optional<std::string> skills_workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
};

// The same fields of any params record that carries them.
template <class P>
SkillSelection skill_selection(const P& p) {
  return {p.skill_ids, p.skills_workspace_root, p.workspace_skills_dir, p.bundled_skills_dir,
          p.bundled_plugins_dir};
}

// The folders as the skill lookup takes them.
skills::SkillsListParams skills_list_params(const SkillSelection& selection);

struct SkillContextInput {
  std::optional<std::string> context;
  std::vector<std::string> warnings;
};

// No ids: no context, no warnings, nothing read. Otherwise the skill context of the ids; when
// none of them is found, the one warning "skills not found: " and the ids joined by ", ".
// Fails only when the lookup does.
infra::Result<SkillContextInput> resolve_skill_context_for_input(const SkillSelection& selection);

}  // namespace feature::content
