/*
 * Fetches the contents of the requested skills and encodes them as a JSON object with the single
 * key "skills".
 */
#include "rpc/commands/skills/skills_get.h"

#include "feature/skills/discovery.h"

namespace rpc::commands::skills {

namespace codec = infra::codec;

namespace {

// Exists only to give the answer its outer object; its record tells encode_json() the key, and the
// unnamed namespace keeps the type local.
struct SkillContents {
  std::vector<feature::skills::SkillContent> skills;
  static const codec::Record<SkillContents>& record() {
    static const codec::Record<SkillContents> r{"SkillContents",
                                                {codec::required("skills", &SkillContents::skills)}};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> SkillsGetCommand::run(feature::skills::SkillsGetParams p,
                                                    const feature::AppContext&,
                                                    const CallContext&) const {
  // An error ends the command here, so the wrapper is built only from a complete result.
  CORVANE_ASSIGN_OR_RETURN(auto skills, feature::skills::get_skills(p));
  return codec::encode_json(SkillContents{std::move(skills)});
}

}  // namespace rpc::commands::skills
