#pragma once
// graphify.status: whether graphify can be started, and which program that would be.

#include "feature/runtime/graphify.h"
#include "rpc/commands/record_command.h"

namespace rpc::commands::graphify {

using feature::runtime::graphify::GraphifyStatus;

// No params -> {"ready", "bin": the program or null}
class GraphifyStatusCommand final : public RecordCommand<GraphifyStatus> {
 public:
  std::string_view method() const override { return "graphify.status"; }
  Runs runs() const override { return Runs::elastic_pool; }  // availability probes

 protected:
  infra::Result<GraphifyStatus> run(const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::graphify
