#include "rpc/commands/skills/skills_get.h"

#include "feature/skills/discovery.h"

namespace rpc::commands::skills {

infra::Result<nlohmann::json> SkillsGetCommand::run(feature::skills::SkillsGetParams p,
                                                    const feature::AppContext&,
                                                    const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto skills, feature::skills::get_skills(p));
  nlohmann::json result;
  result["skills"] = infra::codec::encode_json(skills);
  return result;
}

}  // namespace rpc::commands::skills
