#pragma once
// The schema.* commands: the host's free JSON documents, kept in the schemas table.

#include <optional>
#include <string>

#include "feature/schema/schema.h"
#include "infra/codec/record.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::schema {

struct IdParam {
  std::string id;
  static const infra::codec::Record<IdParam>& record();
};

struct ListParam {
  std::optional<std::string> kind;  // absent or null: every kind
  static const infra::codec::Record<ListParam>& record();
};

// "schema.create": CreateSchemaInput -> the new record, with a fresh id and equal times.
class SchemaCreateCommand final : public ParamsCommand<feature::schema::CreateSchemaInput> {
 public:
  std::string_view method() const override { return "schema.create"; }

 protected:
  infra::Result<nlohmann::json> run(feature::schema::CreateSchemaInput params,
                                    const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "schema.get": IdParam -> the record, or null.
class SchemaGetCommand final : public ParamsCommand<IdParam> {
 public:
  std::string_view method() const override { return "schema.get"; }

 protected:
  infra::Result<nlohmann::json> run(IdParam params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "schema.list": ListParam -> the records, most recently updated first.
class SchemaListCommand final : public ParamsCommand<ListParam> {
 public:
  std::string_view method() const override { return "schema.list"; }

 protected:
  infra::Result<nlohmann::json> run(ListParam params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

// "schema.delete": IdParam -> {"deleted": whether a record went}.
class SchemaDeleteCommand final : public ParamsCommand<IdParam> {
 public:
  std::string_view method() const override { return "schema.delete"; }

 protected:
  infra::Result<nlohmann::json> run(IdParam params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::schema
