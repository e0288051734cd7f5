/*
 * Answers with the metadata of the plugins found under the roots that the request's folders
 * resolve to. The decoded params go through resolve_roots(), the roots go to the listing, and the
 * list is wrapped under the key "plugins". Context and call are unused, so the params alone steer
 * the result.
 */
#include "rpc/commands/plugins/plugins_list.h"
#include "rpc/commands/results.h"

namespace rpc::commands::plugins {

namespace codec = infra::codec;

const codec::Record<PluginsListParams>& PluginsListParams::record() {
  // Both fields are optional: a request may leave either out, and the empty optional travels on to
  // the root resolution.
  static const codec::Record<PluginsListParams> r{"PluginsListParams", {
      codec::path_field(codec::optional("workspaceRoot", &PluginsListParams::workspace_root)),
      codec::path_field(codec::optional("bundledPluginsDir", &PluginsListParams::bundled_plugins_dir)),
  }};
  return r;
}

feature::skills::PluginRootList resolve_roots(const PluginsListParams& params) {
  return feature::skills::resolve_plugin_roots(params.workspace_root, params.bundled_plugins_dir);
}

infra::Result<PluginList> PluginsListCommand::run(PluginsListParams p,
                                                  const feature::AppContext&,
                                                  const CallContext&) const {
  // A failed listing returns here with its own error, before an answer is built.
  CORVANE_ASSIGN_OR_RETURN(auto list, feature::skills::list_plugin_metadata(resolve_roots(p)));
  return one_member<"plugins">(std::move(list));
}

}  // namespace rpc::commands::plugins
