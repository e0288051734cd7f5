/*
 * Takes an id and two optional folders and answers {"plugin": entry}, the folders deciding which
 * plugin roots are searched.
 */
#pragma once
// plugins.get: the one plugin list entry of an id, matched exactly.

#include <optional>
#include <string>

#include "feature/plugins/types.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::plugins {

struct PluginsGetParams {
  std::string id;
  // Both folders may be left out, and null counts as left out; an empty optional then reaches the
  // root resolution as it is.
  std::optional<std::string> workspace_root;
  std::optional<std::string> bundled_plugins_dir;

  static const infra::codec::Record<PluginsGetParams>& record();
};

using PluginEntry = OneMember<"plugin", feature::plugins::PluginMetadata>;

class PluginsGetCommand final : public ParamsCommand<PluginsGetParams, PluginEntry> {
 public:
  std::string_view method() const override { return "plugins.get"; }

 protected:
  // The context and the cancel token are not used by this command.
  infra::Result<PluginEntry> run(PluginsGetParams p, const feature::AppContext& context,
                                 const CallContext& call) const override;
};

}  // namespace rpc::commands::plugins
