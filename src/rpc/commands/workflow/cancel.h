#pragma once
// workflow.cancel: asks every workflow run in progress to stop before its next step.

#include "rpc/commands/record_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

using Cancelled = OneMember<"cancelled", bool>;

class WorkflowCancelCommand final : public RecordCommand<Cancelled> {
 public:
  std::string_view method() const override { return "workflow.cancel"; }
  Runs runs() const override { return Runs::io_thread; }

 protected:
  // Sets the process-wide cancel flag and answers {"cancelled": true}.
  infra::Result<Cancelled> run(const feature::AppContext& context,
                               const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow
