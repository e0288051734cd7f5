/*
 * Scans an existing folder from a required path and optional scan options; scan_existing_workspace
 * supplies the result or the error.
 */
#include "rpc/commands/workspace/scan.h"

namespace rpc::commands::workspace {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<ScanParams>& ScanParams::record() {
  // The path carries kPathDoesNotExist where the project map uses kNotADirectory, so the two
  // commands differ in the error tied to it.
  static const codec::Record<ScanParams> r{"ScanParams", {
      codec::path_field(codec::required("path", &ScanParams::path), codec::kPathDoesNotExist),
      codec::optional("options", &ScanParams::options),
  }};
  return r;
}

infra::Result<feature::analyzer::ScanResult> WorkspaceScanCommand::run(ScanParams p,
                                                                       const feature::AppContext&,
                                                                       const CallContext&) const {
  // The options are passed on still optional, so the scan settles the defaults itself.
  CORVANE_ASSIGN_OR_RETURN(feature::analyzer::ScanResult result,
                           feature::analyzer::scan_existing_workspace(p.path, p.options));
  return result;
}

}  // namespace rpc::commands::workspace
