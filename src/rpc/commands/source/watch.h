#pragma once
// source.watch: one of the host's own file watches on the shared observer.

#include <string>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::source {

struct WatchParams {
  std::string id;
  std::string path;
  std::vector<std::string> patterns;  // absent: every changed path
  static const infra::codec::Record<WatchParams>& record();
};

using Watching = OneMember<"watching", std::string>;

// WatchParams -> {"watching": id}. Refuses a path where nothing exists.
class SourceWatchCommand final : public ParamsCommand<WatchParams, Watching> {
 public:
  std::string_view method() const override { return "source.watch"; }

 protected:
  infra::Result<Watching> run(WatchParams params, const feature::AppContext& context,
                              const CallContext& call) const override;
};

}  // namespace rpc::commands::source
