#pragma once
// The source.* commands: the host's own file watches on the shared observer, and the poll
// that also keeps the knowledge folder in step.

#include <string>
#include <vector>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::source {

struct WatchParams {
  std::string id;
  std::string path;
  std::vector<std::string> patterns;  // absent: every changed path
  static const infra::codec::Record<WatchParams>& record();
};

struct UnwatchParams {
  std::string id;
  static const infra::codec::Record<UnwatchParams>& record();
};

// "source.watch": WatchParams -> {"watching": id}. Refuses a path where nothing exists.
class SourceWatchCommand final : public ParamsCommand<WatchParams> {
 public:
  std::string_view method() const override { return "source.watch"; }

 protected:
  infra::Result<nlohmann::json> run(WatchParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "source.unwatch": UnwatchParams -> {"unwatched": id}.
class SourceUnwatchCommand final : public ParamsCommand<UnwatchParams> {
 public:
  std::string_view method() const override { return "source.unwatch"; }

 protected:
  infra::Result<nlohmann::json> run(UnwatchParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "source.poll": no params -> every queued FileEvent. When events came and the knowledge
// watch is active, the saved knowledge folder is re-synced before the answer (its outcome is
// only logged).
class SourcePollCommand final : public Command {
 public:
  std::string_view method() const override { return "source.poll"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::source
