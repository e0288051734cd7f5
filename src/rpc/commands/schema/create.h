#pragma once
// schema.create: stores one of the host's free JSON documents in the schemas table.

#include "feature/schema/schema.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::schema {

// CreateSchemaInput -> the new record, with a fresh id and equal times.
class SchemaCreateCommand final
    : public ParamsCommand<feature::schema::CreateSchemaInput, feature::schema::SchemaRecord> {
 public:
  std::string_view method() const override { return "schema.create"; }

 protected:
  infra::Result<feature::schema::SchemaRecord> run(feature::schema::CreateSchemaInput params,
                                                   const feature::AppContext& context,
                                                   const CallContext& call) const override;
};

}  // namespace rpc::commands::schema
