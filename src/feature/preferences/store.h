#pragma once
// The preferences: any JSON value under a text key, in the preferences table.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/result.h"

namespace infra::storage::sqlite {
class Connection;
class Database;
}  // namespace infra::storage::sqlite

namespace feature::preferences {

// Creates the preferences table when absent.
infra::Status create_table(infra::storage::sqlite::Connection& conn);

// A stored text that is not JSON fails with InvalidParams and the reader's message.
infra::Result<std::optional<nlohmann::json>> get_preference(infra::storage::sqlite::Database& db,
                                                            std::string_view key);
infra::Status set_preference(infra::storage::sqlite::Database& db, std::string_view key,
                             const nlohmann::json& value);
// Every preference as an object; values that do not parse are left out.
infra::Result<nlohmann::json> load_all(infra::storage::sqlite::Database& db);

}  // namespace feature::preferences
