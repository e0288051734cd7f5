#pragma once
// workflow.run.list: stored runs, most recently updated first, optionally of one workflow; with a
// runs folder each run tells whether its checkpoint exists now.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/workflow/runs/run.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

struct WorkflowRunListParams {
  std::optional<std::string> workflow_id;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> runs_dir;
  static const infra::codec::Record<WorkflowRunListParams>& record();
};

using RunList = OneMember<"runs", std::vector<feature::workflow::runs::WorkflowRun>>;

class WorkflowRunListCommand final : public ParamsCommand<WorkflowRunListParams, RunList> {
 public:
  std::string_view method() const override { return "workflow.run.list"; }

 protected:
  infra::Result<RunList> run(WorkflowRunListParams params, const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow
