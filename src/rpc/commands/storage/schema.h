#pragma once
// The schema.* commands: the host's free JSON documents, kept by the storage engine.

#include <optional>
#include <string>

#include "infra/codec/record.h"
#include "rpc/commands/command.h"

namespace rpc::commands::storage {

struct IdParam {
  std::string id;
  static const infra::codec::Record<IdParam>& record();
};

struct ListParam {
  std::optional<std::string> kind;  // absent or null: every kind
  static const infra::codec::Record<ListParam>& record();
};

// "schema.create": CreateSchemaInput -> the new record, with a fresh id and equal times.
class SchemaCreateCommand final : public Command {
 public:
  std::string_view method() const override { return "schema.create"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

// "schema.get": IdParam -> the record, or null.
class SchemaGetCommand final : public Command {
 public:
  std::string_view method() const override { return "schema.get"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

// "schema.list": ListParam -> the records, most recently updated first.
class SchemaListCommand final : public Command {
 public:
  std::string_view method() const override { return "schema.list"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

// "schema.delete": IdParam -> {"deleted": whether a record went}.
class SchemaDeleteCommand final : public Command {
 public:
  std::string_view method() const override { return "schema.delete"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const infra::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::storage
