#pragma once
// "workspace.scan": a folder's tree of kept files and subfolders for the host.

#include <optional>
#include <string>

#include "feature/analyzer/scan.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::workspace {

struct ScanParams {
  std::string path;
  std::optional<feature::analyzer::ScanOptions> options;  // absent or null: the defaults
  static const infra::codec::Record<ScanParams>& record();
};

// ScanParams -> ScanResult, with a depth limit of 20 when the options give none. InvalidParams
// "path does not exist: {path}" before "not a directory: {path}".
class WorkspaceScanCommand final : public ParamsCommand<ScanParams, feature::analyzer::ScanResult> {
 public:
  std::string_view method() const override { return "workspace.scan"; }

 protected:
  infra::Result<feature::analyzer::ScanResult> run(ScanParams params, const feature::AppContext& context,
                                                   const CallContext& call) const override;
};

}  // namespace rpc::commands::workspace
