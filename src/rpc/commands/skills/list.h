#pragma once
// skills.list: every skill's entry that the request's folders hold, sorted; whole, or one page
// when the request carries a limit or a cursor.

#include <cstdint>
#include <optional>
#include <string>

#include "feature/skills/types.h"
#include "rpc/commands/list_result.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::skills {

struct ListParams {
  std::optional<std::string> workspace_root;
  std::optional<std::string> workspace_skills_dir;
  std::optional<std::string> bundled_skills_dir;
  std::optional<std::string> bundled_plugins_dir;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> cursor;

  feature::skills::SkillsListParams folders() const {
    return {workspace_root, workspace_skills_dir, bundled_skills_dir, bundled_plugins_dir};
  }
  static const infra::codec::Record<ListParams>& record();
};

using SkillsPage = ListPage<feature::skills::SkillMetadata, "skills">;

class SkillsListCommand final : public ParamsCommand<ListParams, SkillsPage> {
 public:
  std::string_view method() const override { return "skills.list"; }

 protected:
  infra::Result<SkillsPage> run(ListParams p, const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::skills
