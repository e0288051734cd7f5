/*
 * Finds one plugin by listing all those under the resolved roots and searching the list for the
 * id.
 */
#include "rpc/commands/plugins/plugins_get.h"

#include <fmt/format.h>

#include "rpc/commands/plugins/plugins_list.h"

namespace rpc::commands::plugins {

namespace codec = infra::codec;

const codec::Record<PluginsGetParams>& PluginsGetParams::record() {
  static const codec::Record<PluginsGetParams> r{"PluginsGetParams", {
      codec::required("id", &PluginsGetParams::id),
      codec::optional("workspaceRoot", &PluginsGetParams::workspace_root),
      codec::optional("bundledPluginsDir", &PluginsGetParams::bundled_plugins_dir),
  }};
  return r;
}

infra::Result<nlohmann::json> PluginsGetCommand::run(PluginsGetParams p,
                                                     const feature::AppContext&,
                                                     const CallContext&) const {
  // resolve_roots takes the list command's params, so the two folders are repacked to search the
  // same roots as that command.
  const PluginsListParams folders{p.workspace_root, p.bundled_plugins_dir};
  CORVANE_ASSIGN_OR_RETURN(auto list,
                           feature::plugins::list_plugin_metadata(resolve_roots(folders)));
  for (auto& plugin : list) {
    // The comparison is exact and case-sensitive, and with duplicate ids the first in list order
    // wins.
    if (plugin.id != p.id) continue;
    nlohmann::json result;
    result["plugin"] = codec::encode_json(plugin);
    return result;
  }
  // An unknown id counts as a bad request: "abc" gives "plugin not found: abc".
  return infra::AppError::invalid_params(fmt::format("plugin not found: {}", p.id));
}

}  // namespace rpc::commands::plugins
