#include "rpc/commands/skills/skills_get.h"

#include "feature/skills/discovery.h"

namespace rpc::commands::skills {

infra::Result<nlohmann::json> SkillsGetCommand::execute(const nlohmann::json& params,
                                                        const infra::AppContext&,
                                                        const CallContext&) const {
  auto decoded = infra::codec::decode_json<feature::skills::SkillsGetParams>(params);
  if (!decoded.ok()) return infra::AppError::invalid_params(decoded.error().message());
  CORVANE_ASSIGN_OR_RETURN(auto skills, feature::skills::get_skills(*decoded));
  nlohmann::json result;
  result["skills"] = infra::codec::encode_json(skills);
  return result;
}

}  // namespace rpc::commands::skills
