#pragma once
// source.poll: the file events of the host's watches, which also keep the knowledge folder in
// step.

#include "rpc/commands/command.h"

namespace rpc::commands::source {

// No params -> every queued FileEvent. When events came and the knowledge watch is active, the
// saved knowledge folder is re-synced before the answer (its outcome is only logged).
class SourcePollCommand final : public Command {
 public:
  std::string_view method() const override { return "source.poll"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::source
