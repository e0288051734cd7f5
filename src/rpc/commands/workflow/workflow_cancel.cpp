#include "rpc/commands/workflow/workflow_cancel.h"

#include "feature/app_context.h"
#include "infra/codec/record.h"

namespace rpc::commands::workflow {

namespace {

struct Cancelled {
  bool cancelled = true;
  static const infra::codec::Record<Cancelled>& record() {
    static const infra::codec::Record<Cancelled> r{
        "Cancelled", {infra::codec::required("cancelled", &Cancelled::cancelled)}};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> WorkflowCancelCommand::execute(const nlohmann::json&,
                                                             const feature::AppContext& context,
                                                             const CallContext&) const {
  context.workflow_cancel->request_cancel();
  return infra::codec::encode_json(Cancelled{});
}

}  // namespace rpc::commands::workflow
