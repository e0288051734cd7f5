#pragma once
// workflow.run.delete: removes the stored run with its audit rows and, given the runs folder, the
// run folder, never following links.

#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::workflow {

struct WorkflowRunDeleteParams {
  std::string id;
  std::optional<std::string> runs_dir;
  static const infra::codec::Record<WorkflowRunDeleteParams>& record();
};

class WorkflowRunDeleteCommand final : public ParamsCommand<WorkflowRunDeleteParams, Deleted> {
 public:
  std::string_view method() const override { return "workflow.run.delete"; }
  // A brief hold of the run, the database.
  Runs runs() const override { return Runs::elastic_pool; }

 protected:
  infra::Result<Deleted> run(WorkflowRunDeleteParams params,
                             const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::workflow
