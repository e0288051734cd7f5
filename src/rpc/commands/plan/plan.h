#pragma once
// The plan commands: one developer plan per task, the latest published.

#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::plan {

struct TaskIdParam {
  std::string task_id;
  static const infra::codec::Record<TaskIdParam>& record();
};

struct PublishParams {
  std::string task_id;
  std::string content;
  static const infra::codec::Record<PublishParams>& record();
};

// "plan.get": TaskIdParam -> the stored DeveloperPlan, or null.
class PlanGetCommand final : public ParamsCommand<TaskIdParam> {
 public:
  std::string_view method() const override { return "plan.get"; }

 protected:
  infra::Result<nlohmann::json> run(TaskIdParam params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "plan.publish": PublishParams -> the DeveloperPlan as stored, stamped now.
class PlanPublishCommand final : public ParamsCommand<PublishParams> {
 public:
  std::string_view method() const override { return "plan.publish"; }

 protected:
  infra::Result<nlohmann::json> run(PublishParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::plan
