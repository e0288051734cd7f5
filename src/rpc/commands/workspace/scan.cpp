#include "rpc/commands/workspace/scan.h"

#include "infra/codec/paths.h"

namespace rpc::commands::workspace {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

constexpr std::string_view kPathDoesNotExist = "path does not exist: ";

const codec::Record<ScanParams>& ScanParams::record() {
  static const codec::Record<ScanParams> r{"ScanParams", {
      codec::required("path", &ScanParams::path),
      codec::optional("options", &ScanParams::options),
  }};
  return r;
}

Result<json> WorkspaceScanCommand::run(ScanParams p, const feature::AppContext&,
                                       const CallContext&) const {
  if (!codec::entry_exists(p.path)) {
    return infra::AppError::invalid_params(std::string(kPathDoesNotExist) + p.path);
  }
  CORVANE_ASSIGN_OR_RETURN(feature::analyzer::ScanResult result,
                           feature::analyzer::scan_workspace(p.path, p.options.value_or(
                                                                         feature::analyzer::ScanOptions{})));
  return codec::encode_json(result);
}

}  // namespace rpc::commands::workspace
