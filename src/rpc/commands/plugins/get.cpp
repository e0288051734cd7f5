/*
 * Resolves the plugin roots from the two optional folders, looks the id up in them and wraps the
 * entry found under "plugin".
 */
#include "rpc/commands/plugins/get.h"

#include "feature/skills/plugin_discovery.h"
#include "rpc/commands/results.h"

namespace rpc::commands::plugins {

namespace codec = infra::codec;

const codec::Record<PluginsGetParams>& PluginsGetParams::record() {
  // The two folders are marked as path fields, unlike the id, which is read as plain text.
  static const codec::Record<PluginsGetParams> r{"PluginsGetParams", {
      codec::required("id", &PluginsGetParams::id),
      codec::path_field(codec::optional("workspaceRoot", &PluginsGetParams::workspace_root)),
      codec::path_field(codec::optional("bundledPluginsDir", &PluginsGetParams::bundled_plugins_dir)),
  }};
  return r;
}

infra::Result<PluginEntry> PluginsGetCommand::run(PluginsGetParams p,
                                                  const feature::AppContext&,
                                                  const CallContext&) const {
  // The list command resolves its roots with the same call, so equal folders lead both commands to
  // the same roots.
  const feature::skills::PluginRootList roots =
      feature::skills::resolve_plugin_roots(p.workspace_root, p.bundled_plugins_dir);
  CORVANE_ASSIGN_OR_RETURN(auto plugin, feature::skills::get_plugin_metadata(roots, p.id));
  return one_member<"plugin">(std::move(plugin));
}

}  // namespace rpc::commands::plugins
