/*
 * Resolves the plugin roots from the two optional folders, lists the plugins found there and wraps
 * them under "plugins".
 */
#include "rpc/commands/plugins/list.h"

#include "feature/skills/plugin_discovery.h"
#include "rpc/commands/results.h"

namespace rpc::commands::plugins {

namespace codec = infra::codec;

const codec::Record<PluginsListParams>& PluginsListParams::record() {
  // Neither member is required, so an empty object decodes and run() gets two empty optionals.
  static const codec::Record<PluginsListParams> r{"PluginsListParams", {
      codec::path_field(codec::optional("workspaceRoot", &PluginsListParams::workspace_root)),
      codec::path_field(codec::optional("bundledPluginsDir", &PluginsListParams::bundled_plugins_dir)),
  }};
  return r;
}

infra::Result<PluginList> PluginsListCommand::run(PluginsListParams p,
                                                  const feature::AppContext&,
                                                  const CallContext&) const {
  // Must resolve the roots as the get command does, or an id listed here might not be found there.
  const feature::skills::PluginRootList roots =
      feature::skills::resolve_plugin_roots(p.workspace_root, p.bundled_plugins_dir);
  CORVANE_ASSIGN_OR_RETURN(auto list, feature::skills::list_plugin_metadata(roots));
  // Reached only when listing succeeded; the list is moved, not copied, into the answer.
  return one_member<"plugins">(std::move(list));
}

}  // namespace rpc::commands::plugins
