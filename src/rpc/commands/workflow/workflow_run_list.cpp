#include "rpc/commands/workflow/workflow_run_list.h"

#include <algorithm>
#include <cstdint>

#include "feature/app_context.h"
#include "feature/workflow/checkpoint.h"
#include "feature/workflow/run.h"
#include "feature/workflow/run_store.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace codec = infra::codec;

namespace {

constexpr std::uint64_t kDefaultLimit = 50;
constexpr std::uint64_t kMaxLimit = 100;

struct WorkflowRunList {
  std::vector<feature::workflow::WorkflowRun> runs;

  static const codec::Record<WorkflowRunList>& record() {
    static const codec::Record<WorkflowRunList> r{
        "WorkflowRunList", {codec::required("runs", &WorkflowRunList::runs)}};
    return r;
  }
};

}  // namespace

const codec::Record<WorkflowRunListParams>& WorkflowRunListParams::record() {
  using P = WorkflowRunListParams;
  static const codec::Record<P> r{"WorkflowRunListParams",
                                  {
                                      codec::optional("workflowId", &P::workflow_id),
                                      codec::optional("limit", &P::limit),
                                      codec::optional("runsDir", &P::runs_dir),
                                  }};
  return r;
}

infra::Result<nlohmann::json> WorkflowRunListCommand::run(WorkflowRunListParams p,
                                                          const feature::AppContext& context,
                                                          const CallContext&) const {
  const std::uint64_t limit = std::clamp<std::uint64_t>(p.limit.value_or(kDefaultLimit), 1, kMaxLimit);
  std::optional<std::string_view> workflow_id;
  if (p.workflow_id) workflow_id = *p.workflow_id;
  WorkflowRunList list;
  CORVANE_ASSIGN_OR_RETURN(list.runs, context.runs->list_runs(
                                          workflow_id, static_cast<std::int64_t>(limit)));
  if (p.runs_dir) feature::workflow::enrich_runs_with_checkpoints(list.runs, *p.runs_dir);
  return codec::encode_json(list);
}

}  // namespace rpc::commands::workflow
