/*
 * Fetches the requested skills' contents and wraps them under the key "skills"; a failed fetch
 * returns its error and no partial list.
 */
#include "rpc/commands/skills/get.h"

#include "feature/skills/discovery.h"
#include "rpc/commands/results.h"

namespace rpc::commands::skills {

namespace codec = infra::codec;

infra::Result<SkillTexts> SkillsGetCommand::run(feature::skills::SkillsGetParams p,
                                                const feature::AppContext&,
                                                const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto skills, feature::skills::get_skills(p));
  // The list is moved into the answer, since it is not needed afterwards.
  return one_member<"skills">(std::move(skills));
}

}  // namespace rpc::commands::skills
