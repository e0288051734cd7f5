#pragma once
// The skill context: the one road by which chosen skills reach a model prompt.

#include <optional>
#include <string>
#include <vector>

#include "feature/skills/types.h"
#include "infra/result.h"

namespace feature::skills {

// "### Active Developer Skills / Directives"
extern const std::string_view kSkillContextHeading;

// The skill-context text of a request, or none:
// - a preset holding anything but white space is returned unchanged (untrimmed), no file read;
// - else no ids (absent or empty) gives none, no folder read;
// - else the skill index of `folders` is built and the skills are taken in the order of `ids`
//   (an id twice gives its skill twice; an unknown id is logged as a warning); none found gives
//   none, otherwise the heading, a blank line and format_skill_context of the skills.
// The error can only come from the index lookup; callers pass it on.
infra::Result<std::optional<std::string>> resolve_skill_context(
    const std::optional<std::vector<std::string>>& ids, const std::optional<std::string>& preset,
    const SkillsListParams& folders);

// One "#### {name}\n\n{trimmed body}" section per skill, joined by blank lines; no heading.
std::string format_skill_context(const std::vector<SkillContent>& skills);

}  // namespace feature::skills
