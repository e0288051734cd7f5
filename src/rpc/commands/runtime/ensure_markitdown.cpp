/*
 * Takes the storage folder from the request and the process supervisor, extension folder and probe
 * limit from the context, and passes them to the code that ensures the launchers. Its Launchers
 * value, or its error, is the answer.
 */
#include "rpc/commands/runtime/ensure_markitdown.h"

#include "feature/app_context.h"
#include "feature/runtime/markitdown.h"

namespace rpc::commands::runtime {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<EnsureMarkitdownParams>& EnsureMarkitdownParams::record() {
  static const codec::Record<EnsureMarkitdownParams> r{
      "EnsureMarkitdownParams",
      {codec::path_field(codec::required("storageRoot", &EnsureMarkitdownParams::storage_root))}};
  return r;
}

infra::Result<feature::runtime::markitdown::Launchers> RuntimeEnsureMarkitdownCommand::run(
    EnsureMarkitdownParams p, const feature::AppContext& context, const CallContext&) const {
  // The limit comes from the context's limits, so a request cannot change it.
  CORVANE_ASSIGN_OR_RETURN(auto launchers, feature::runtime::markitdown::ensure_launchers(
                                               context.supervisor(), context.extension_root(), p.storage_root,
                                               context.limits().runtime_probe));
  return launchers;
}

}  // namespace rpc::commands::runtime
