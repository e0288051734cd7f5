/*
 * Takes two optional folders and answers {"plugins": [...]}, the entries being of the same type
 * that plugins.get returns for one id.
 */
#pragma once
// plugins.list: the plugins of the shipped, the user's and the workspace's plugin roots.

#include <optional>
#include <string>
#include <vector>

#include "feature/plugins/types.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::plugins {

struct PluginsListParams {
  // These two match the folder members of the get command's params; a client should send the same
  // values to both for matching answers.
  std::optional<std::string> workspace_root;
  std::optional<std::string> bundled_plugins_dir;

  static const infra::codec::Record<PluginsListParams>& record();
};

using PluginList = OneMember<"plugins", std::vector<feature::plugins::PluginMetadata>>;

class PluginsListCommand final : public ParamsCommand<PluginsListParams, PluginList> {
 public:
  std::string_view method() const override { return "plugins.list"; }

 protected:
  infra::Result<PluginList> run(PluginsListParams p, const feature::AppContext& context,
                                const CallContext& call) const override;
};

}  // namespace rpc::commands::plugins
