#include "rpc/commands/plugins/plugins_list.h"

namespace rpc::commands::plugins {

namespace codec = infra::codec;

namespace {

struct PluginList {
  std::vector<feature::plugins::PluginMetadata> plugins;
  static const codec::Record<PluginList>& record() {
    static const codec::Record<PluginList> r{"PluginList",
                                             {codec::required("plugins", &PluginList::plugins)}};
    return r;
  }
};

}  // namespace

const codec::Record<PluginsListParams>& PluginsListParams::record() {
  static const codec::Record<PluginsListParams> r{"PluginsListParams", {
      codec::optional("workspaceRoot", &PluginsListParams::workspace_root),
      codec::optional("bundledPluginsDir", &PluginsListParams::bundled_plugins_dir),
  }};
  return r;
}

feature::plugins::RootList resolve_roots(const PluginsListParams& params) {
  return feature::plugins::resolve_plugin_roots(params.workspace_root, params.bundled_plugins_dir);
}

infra::Result<nlohmann::json> PluginsListCommand::run(PluginsListParams p,
                                                      const feature::AppContext&,
                                                      const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(auto list, feature::plugins::list_plugin_metadata(resolve_roots(p)));
  return codec::encode_json(PluginList{std::move(list)});
}

}  // namespace rpc::commands::plugins
