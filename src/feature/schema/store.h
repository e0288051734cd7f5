#pragma once
// Table routines of the schema documents and the preferences, on one open connection.

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/result.h"
#include "feature/schema/schema.h"
#include "infra/storage/sqlite/connection.h"

namespace infra::storage::sqlite {

Result<std::optional<SchemaRecord>> get_schema(Connection& conn, std::string_view id);
// `data` is stored as compact JSON, the times as RFC 3339 UTC with "+00:00".
Status put_schema(Connection& conn, const SchemaRecord& record);
Result<std::vector<SchemaRecord>> list_schemas(Connection& conn,
                                               std::optional<std::string_view> kind);
Result<bool> delete_schema(Connection& conn, std::string_view id);

// A stored value that is not JSON is InvalidParams with the reader's message.
Result<std::optional<nlohmann::json>> get_preference(Connection& conn, std::string_view key);
Status set_preference(Connection& conn, std::string_view key, const nlohmann::json& value);
// Every preference as an object; values that do not parse are left out.
Result<nlohmann::json> load_preferences(Connection& conn);

}  // namespace infra::storage::sqlite
