/*
 * Answers with skill entries from up to four folders, as a whole list or a page. The params split
 * in two: folders() carries the paths to the discovery, while limit and cursor go to
 * list_result(), which shapes the answer.
 */
#include "rpc/commands/skills/list.h"

#include "feature/skills/discovery.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::skills {

namespace codec = infra::codec;

const codec::Record<ListParams>& ListParams::record() {
  static const codec::Record<ListParams> r{"ListParams", {
      codec::path_field(codec::optional("workspaceRoot", &ListParams::workspace_root)),
      codec::path_field(codec::optional("workspaceSkillsDir", &ListParams::workspace_skills_dir)),
      codec::path_field(codec::optional("bundledSkillsDir", &ListParams::bundled_skills_dir)),
      codec::path_field(codec::optional("bundledPluginsDir", &ListParams::bundled_plugins_dir)),
      codec::optional("limit", &ListParams::limit),
      codec::optional("cursor", &ListParams::cursor),
  }};
  return r;
}

infra::Result<SkillsPage> SkillsListCommand::run(ListParams p,
                                                 const feature::AppContext&,
                                                 const CallContext&) const {
  // list_skills() never sees the limit or the cursor, so asking for a small page does not shorten
  // the discovery.
  return list_result<"skills">(feature::skills::list_skills(p.folders()), p.limit, p.cursor);
}

}  // namespace rpc::commands::skills
