/*
 * Declares the params and the command for reading a single target, with the result typed as an
 * optional definition.
 */
#pragma once
// apiTarget.get: one target by id from the request's folders and legacy files, or null.

#include <optional>
#include <string>

#include "feature/api_target/requests.h"
#include "feature/api_target/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::api_target {

// The folder input is a member rather than a base, so its record can be reused by other requests.
struct ApiTargetGetParams {
  std::string id;
  feature::api_target::ApiTargetStoreInput folders;
  static const infra::codec::Record<ApiTargetGetParams>& record();
};

// The Result and the optional inside it say different things: an error means the lookup failed, an
// empty optional that it ran and found no such target.
class ApiTargetGetCommand final
    : public ParamsCommand<ApiTargetGetParams, std::optional<feature::api_target::ApiTargetDefinition>> {
 public:
  std::string_view method() const override { return "apiTarget.get"; }

 protected:
  infra::Result<std::optional<feature::api_target::ApiTargetDefinition>> run(
      ApiTargetGetParams p, const feature::AppContext& context, const CallContext& call) const override;
};

}  // namespace rpc::commands::api_target
