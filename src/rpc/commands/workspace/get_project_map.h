#pragma once
// "get_project_map": a folder scanned and drawn as a Mermaid flowchart.

#include <cstdint>
#include <optional>
#include <string>

#include "feature/analyzer/mermaid.h"
#include "feature/analyzer/scan.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workspace {

// Camel-case keys; the options keep the scan's snake-case ones.
struct MapParams {
  std::string path;
  std::optional<feature::analyzer::ScanOptions> options;  // absent or null: the defaults
  std::uint64_t render_depth = feature::analyzer::mermaid::default_render_depth();
  bool dirs_only = feature::analyzer::mermaid::default_dirs_only();
  static const infra::codec::Record<MapParams>& record();
};

// "get_project_map": MapParams -> ProjectMapResult, scanning 8 levels when the options give no
// depth. A path that is no folder: InvalidParams "not a directory: {path}".
class GetProjectMapCommand final
    : public ParamsCommand<MapParams, feature::analyzer::mermaid::ProjectMapResult> {
 public:
  std::string_view method() const override { return "get_project_map"; }

 protected:
  infra::Result<feature::analyzer::mermaid::ProjectMapResult> run(MapParams params,
                                                                  const feature::AppContext& context,
                                                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::workspace
