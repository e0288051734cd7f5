#pragma once
// schema.list: the host's stored JSON documents, of one kind or all.

#include <optional>
#include <string>
#include <vector>

#include "feature/schema/schema.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::schema {

struct ListParam {
  std::optional<std::string> kind;  // absent or null: every kind
  static const infra::codec::Record<ListParam>& record();
};

// ListParam -> the records, most recently updated first.
class SchemaListCommand final : public ParamsCommand<ListParam, std::vector<feature::schema::SchemaRecord>> {
 public:
  std::string_view method() const override { return "schema.list"; }

 protected:
  infra::Result<std::vector<feature::schema::SchemaRecord>> run(ListParam params,
                                                                const feature::AppContext& context,
                                                                const CallContext& call) const override;
};

}  // namespace rpc::commands::schema
