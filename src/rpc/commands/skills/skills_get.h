#pragma once
// skills.get: the full texts of the skills a request names, in the order named.

#include "feature/skills/types.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::skills {

class SkillsGetCommand final : public ParamsCommand<feature::skills::SkillsGetParams> {
 public:
  std::string_view method() const override { return "skills.get"; }

 protected:
  infra::Result<nlohmann::json> run(feature::skills::SkillsGetParams p,
                                    const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::skills
