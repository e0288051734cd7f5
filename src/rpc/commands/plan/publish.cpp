/*
 * Stores the plan sent for a task and answers with the plan the store gives back.
 */
#include "rpc/commands/plan/publish.h"

#include "feature/app_context.h"
#include "feature/plan/plan.h"
#include "feature/plan/store.h"

namespace rpc::commands::plan {

namespace codec = infra::codec;

const codec::Record<PublishParams>& PublishParams::record() {
  // Both members are required, so a request lacking either one fails in decoding and run() is not
  // called.
  static const codec::Record<PublishParams> r{"PublishParams", {
      codec::required("taskId", &PublishParams::task_id),
      codec::required("content", &PublishParams::content),
  }};
  return r;
}

infra::Result<feature::plan::DeveloperPlan> PlanPublishCommand::run(PublishParams p,
                                                                    const feature::AppContext& context,
                                                                    const CallContext&) const {
  // The params' strings are moved into the store and must not be read after this; an error returns
  // here.
  CORVANE_ASSIGN_OR_RETURN(feature::plan::DeveloperPlan plan,
                           feature::plan::publish_developer_plan(
                               context.database(), std::move(p.task_id), std::move(p.content)));
  return plan;
}

}  // namespace rpc::commands::plan
