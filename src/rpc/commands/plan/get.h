#pragma once
// plan.get: the developer plan last published for a task.

#include <optional>
#include <string>

#include "feature/plan/plan.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::plan {

struct TaskIdParam {
  std::string task_id;
  static const infra::codec::Record<TaskIdParam>& record();
};

// TaskIdParam -> the stored DeveloperPlan, or null.
class PlanGetCommand final : public ParamsCommand<TaskIdParam, std::optional<feature::plan::DeveloperPlan>> {
 public:
  std::string_view method() const override { return "plan.get"; }

 protected:
  infra::Result<std::optional<feature::plan::DeveloperPlan>> run(TaskIdParam params,
                                                                 const feature::AppContext& context,
                                                                 const CallContext& call) const override;
};

}  // namespace rpc::commands::plan
