#pragma once
// source.poll: the file events of the host's watches, which also keep the knowledge folder in
// step.

#include <vector>

#include "infra/watch/observer.h"
#include "rpc/commands/record_command.h"

namespace rpc::commands::source {

using SourceEvents = std::vector<infra::watch::FileEvent>;

// No params -> every queued FileEvent. When events came and the knowledge watch is active, the
// saved knowledge folder is re-synced before the answer (its outcome is only logged).
class SourcePollCommand final : public RecordCommand<SourceEvents> {
 public:
  std::string_view method() const override { return "source.poll"; }

 protected:
  infra::Result<SourceEvents> run(const feature::AppContext& context,
                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::source
