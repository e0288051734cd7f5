#pragma once
// runtime.ensureMarkitdown: writes the converter and renderer launchers under the host's
// storage folder and names them.

#include <string>

#include "feature/runtime/markitdown.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::runtime {

struct EnsureMarkitdownParams {
  std::string storage_root;
  static const infra::codec::Record<EnsureMarkitdownParams>& record();
};

// EnsureMarkitdownParams -> Launchers
class RuntimeEnsureMarkitdownCommand final
    : public ParamsCommand<EnsureMarkitdownParams, feature::runtime::markitdown::Launchers> {
 public:
  std::string_view method() const override { return "runtime.ensureMarkitdown"; }
  Runs runs() const override { return Runs::elastic_pool; }  // interpreter probes

 protected:
  infra::Result<feature::runtime::markitdown::Launchers> run(EnsureMarkitdownParams params,
                                                             const feature::AppContext& context,
                                                             const CallContext& call) const override;
};

}  // namespace rpc::commands::runtime
