#pragma once
// runtime.ensureMarkitdown: writes the converter and renderer launchers under the host's
// storage folder and names them.

#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/command.h"

namespace rpc::commands::runtime {

struct EnsureMarkitdownParams {
  std::string storage_root;
  static const infra::codec::Record<EnsureMarkitdownParams>& record();
};

// EnsureMarkitdownParams -> {"converterPath", "rendererPath": the path or null}
class RuntimeEnsureMarkitdownCommand final : public Command {
 public:
  std::string_view method() const override { return "runtime.ensureMarkitdown"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::runtime
