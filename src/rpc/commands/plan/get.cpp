/*
 * Looks up a task's developer plan in the context's database and returns what the store finds.
 */
#include "rpc/commands/plan/get.h"

#include <optional>

#include "feature/app_context.h"
#include "feature/plan/plan.h"
#include "feature/plan/store.h"

namespace rpc::commands::plan {

namespace codec = infra::codec;

const codec::Record<TaskIdParam>& TaskIdParam::record() {
  static const codec::Record<TaskIdParam> r{"TaskIdParam",
                                            {codec::required("taskId", &TaskIdParam::task_id)}};
  return r;
}

infra::Result<std::optional<feature::plan::DeveloperPlan>> PlanGetCommand::run(
    TaskIdParam p, const feature::AppContext& context, const CallContext&) const {
  // Two outcomes stay apart: a failed read is an error, while a task without a plan succeeds with
  // an empty optional.
  return feature::plan::get_developer_plan(context.database(), p.task_id);
}

}  // namespace rpc::commands::plan
