/*
 * Reads and stores developer plans through the feature layer's store, on the context's database
 * and by task id. Both commands keep ParamsCommand's default result type, so each encodes its plan
 * to JSON itself before returning.
 */
#include "rpc/commands/plan/plan.h"

#include "feature/app_context.h"
#include "feature/plan/plan.h"
#include "feature/plan/store.h"

namespace rpc::commands::plan {

namespace codec = infra::codec;
using feature::plan::DeveloperPlan;
using infra::Result;
using nlohmann::json;

const codec::Record<TaskIdParam>& TaskIdParam::record() {
  static const codec::Record<TaskIdParam> r{"TaskIdParam",
                                            {codec::required("taskId", &TaskIdParam::task_id)}};
  return r;
}

const codec::Record<PublishParams>& PublishParams::record() {
  static const codec::Record<PublishParams> r{"PublishParams", {
      codec::required("taskId", &PublishParams::task_id),
      codec::required("content", &PublishParams::content),
  }};
  return r;
}

Result<json> PlanGetCommand::run(TaskIdParam p, const feature::AppContext& context,
                                 const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<DeveloperPlan> plan,
                           feature::plan::get_developer_plan(*context.database, p.task_id));
  // An empty optional is encoded as null, so a task without a plan is a success; a failed read has
  // already returned above.
  return codec::encode_json(plan);
}

Result<json> PlanPublishCommand::run(PublishParams p, const feature::AppContext& context,
                                     const CallContext&) const {
  // p is run()'s own value, so its strings can be moved into the store and must not be read
  // afterwards. The answer is the plan the store returns, not one rebuilt from the request.
  CORVANE_ASSIGN_OR_RETURN(DeveloperPlan plan, feature::plan::publish_developer_plan(
                                                   *context.database, std::move(p.task_id),
                                                   std::move(p.content)));
  return codec::encode_json(plan);
}

}  // namespace rpc::commands::plan
