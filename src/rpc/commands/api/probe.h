#pragma once
// api.probe: calls a stored target's endpoints and reports what each answered. A workflow tool
// step runs it through the command runner too, with the folder keys filled in.

#include "feature/api_target/probe_report.h"
#include "feature/api_target/requests.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::api {

using feature::api_target::ApiProbeParams;

class ApiProbeCommand final : public ParamsCommand<ApiProbeParams, feature::api_target::ProbeReport> {
 public:
  std::string_view method() const override { return "api.probe"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the target's server

 protected:
  // The probe report; its requests end early when the call's stop token fires.
  infra::Result<feature::api_target::ProbeReport> run(ApiProbeParams p, const feature::AppContext& context,
                                                      const CallContext& call) const override;
};

}  // namespace rpc::commands::api
