#pragma once
// skills.get: the full texts of the skills a request names, in the order named.

#include <vector>

#include "feature/skills/types.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::skills {

using SkillTexts = OneMember<"skills", std::vector<feature::skills::SkillContent>>;

class SkillsGetCommand final : public ParamsCommand<feature::skills::SkillsGetParams, SkillTexts> {
 public:
  std::string_view method() const override { return "skills.get"; }

 protected:
  infra::Result<SkillTexts> run(feature::skills::SkillsGetParams p,
                                const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::skills
