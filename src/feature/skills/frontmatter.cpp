/*
 * Describes the front matter's fields as a codec record and decodes YAML text through it.
 */
#include "feature/skills/frontmatter.h"

#include "infra/codec/record.h"

namespace feature::skills {

namespace codec = infra::codec;

const codec::Record<SkillFrontmatter>& SkillFrontmatter::record() {
  // Built on the first call and shared by later ones; the language makes this initialization safe
  // across threads.
  static const codec::Record<SkillFrontmatter> r{"SkillFrontmatter", {
      codec::optional("id", &SkillFrontmatter::id),
      codec::required("name", &SkillFrontmatter::name),
      codec::required("category", &SkillFrontmatter::category),
      codec::required("description", &SkillFrontmatter::description),
      codec::defaulted("triggerKeywords", &SkillFrontmatter::trigger_keywords),
  }};
  return r;
}

infra::Result<SkillFrontmatter> decode_frontmatter(std::string_view yaml, codec::YamlSize* size) {
  auto frontmatter = codec::decode_yaml<SkillFrontmatter>(yaml, size);
  if (!frontmatter.ok()) {
    // Only the message of the reader's error is carried over; whatever its kind was, callers see
    // InvalidParams.
    return infra::AppError::invalid_params("skill frontmatter invalid: " +
                                           frontmatter.error().message());
  }
  return frontmatter;
}

}  // namespace feature::skills
