#pragma once
// source.watch: one of the host's own file watches on the shared observer.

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

// WatchParams -> {"watching": id}. Refuses a path where nothing exists.
class SourceWatchCommand final : public ParamsCommand<WatchParams> {
 public:
  std::string_view method() const override { return "source.watch"; }

 protected:
  infra::Result<nlohmann::json> run(WatchParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::source
