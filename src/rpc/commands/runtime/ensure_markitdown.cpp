#include "rpc/commands/runtime/ensure_markitdown.h"

#include "feature/app_context.h"
#include "feature/runtime/markitdown.h"
#include "feature/runtime/python.h"

namespace rpc::commands::runtime {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<EnsureMarkitdownParams>& EnsureMarkitdownParams::record() {
  static const codec::Record<EnsureMarkitdownParams> r{
      "EnsureMarkitdownParams",
      {codec::required("storageRoot", &EnsureMarkitdownParams::storage_root)}};
  return r;
}

Result<json> RuntimeEnsureMarkitdownCommand::run(EnsureMarkitdownParams p,
                                                 const feature::AppContext& context,
                                                 const CallContext&) const {
  namespace markitdown = feature::runtime::markitdown;
  if (!context.extension_root) {
    return infra::AppError::invalid_params(feature::runtime::python::kNoExtensionRoot);
  }
  CORVANE_ASSIGN_OR_RETURN(std::string converter,
                           markitdown::ensure_markitdown_launcher(*context.extension_root,
                                                                  p.storage_root));
  auto renderer =
      markitdown::ensure_presentation_renderer_launcher(*context.extension_root, p.storage_root);
  return json{{"converterPath", converter},
              {"rendererPath", renderer.ok() ? json(*renderer) : json(nullptr)}};
}

}  // namespace rpc::commands::runtime
