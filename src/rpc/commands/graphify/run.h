#pragma once
// graphify.run: one graphify run with the host's arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/runtime/graphify.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::graphify {

struct GraphifyRunParams {
  std::vector<std::string> args;
  std::string cwd;
  std::optional<std::uint64_t> timeout_ms;  // absent or null: 480 s
  static const infra::codec::Record<GraphifyRunParams>& record();
};

// GraphifyRunParams -> {"ok", "logTail", "message", "exitCode"} for any exit status. The child
// ends when the request is abandoned.
class GraphifyRunCommand final
    : public ParamsCommand<GraphifyRunParams, feature::runtime::graphify::RunOutcome> {
 public:
  std::string_view method() const override { return "graphify.run"; }
  Runs runs() const override { return Runs::elastic_pool; }  // graphify

 protected:
  infra::Result<feature::runtime::graphify::RunOutcome> run(GraphifyRunParams params,
                                                            const feature::AppContext& context,
                                                            const CallContext& call) const override;
};

}  // namespace rpc::commands::graphify
