#pragma once
// The export document of the database: every schema document and every preference.

#include <nlohmann/json.hpp>

#include "infra/result.h"
#include "infra/storage/sqlite/database.h"

namespace feature::export_ {

// {"exported_at", "preferences", "schemas", "version"}: every schema, newest first, and every
// preference whose value parses. Schemas and preferences are read apart, not as one snapshot.
infra::Result<nlohmann::json> export_all(infra::storage::sqlite::Database& db);

}  // namespace feature::export_
