#pragma once
// plan.publish: stores a task's developer plan in place of the one before.

#include <string>

#include "feature/plan/plan.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::plan {

struct PublishParams {
  std::string task_id;
  std::string content;
  static const infra::codec::Record<PublishParams>& record();
};

// PublishParams -> the DeveloperPlan as stored, stamped now.
class PlanPublishCommand final : public ParamsCommand<PublishParams, feature::plan::DeveloperPlan> {
 public:
  std::string_view method() const override { return "plan.publish"; }

 protected:
  infra::Result<feature::plan::DeveloperPlan> run(PublishParams params, const feature::AppContext& context,
                                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::plan
