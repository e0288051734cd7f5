#pragma once
// schema.get: one of the host's stored JSON documents by id.

#include <optional>

#include "feature/schema/schema.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/schema/id_param.h"

namespace rpc::commands::schema {

// IdParam -> the record, or null.
class SchemaGetCommand final : public ParamsCommand<IdParam, std::optional<feature::schema::SchemaRecord>> {
 public:
  std::string_view method() const override { return "schema.get"; }

 protected:
  infra::Result<std::optional<feature::schema::SchemaRecord>> run(IdParam params,
                                                                  const feature::AppContext& context,
                                                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::schema
