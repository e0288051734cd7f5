#pragma once
// schema.delete: removes one of the host's stored JSON documents.

#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"
#include "rpc/commands/schema/id_param.h"

namespace rpc::commands::schema {

// IdParam -> {"deleted": whether a record went}.
class SchemaDeleteCommand final : public ParamsCommand<IdParam, Deleted> {
 public:
  std::string_view method() const override { return "schema.delete"; }

 protected:
  infra::Result<Deleted> run(IdParam params, const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::schema
