#pragma once
// skills.get: the full texts of the skills a request names, in the order named.

#include "rpc/commands/command.h"

namespace rpc::commands::skills {

class SkillsGetCommand final : public Command {
 public:
  std::string_view method() const override { return "skills.get"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::skills
