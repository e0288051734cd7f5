#pragma once
// The YAML front matter of a skill file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record.h"
#include "infra/result.h"

namespace feature::skills {

struct SkillFrontmatter {
  std::optional<std::string> id;  // absent or null: none
  std::string name;
  std::string category;
  std::string description;
  std::vector<std::string> trigger_keywords;  // "triggerKeywords", default empty

  static const infra::codec::Record<SkillFrontmatter>& record();
};

// Reads the front matter text as YAML. Any failure is InvalidParams
// "skill frontmatter invalid: {}" with the YAML reader's description. `size`, when given,
// receives what the front matter was read from (codec::decode_yaml).
infra::Result<SkillFrontmatter> decode_frontmatter(std::string_view yaml,
                                                   infra::codec::YamlSize* size = nullptr);

}  // namespace feature::skills
