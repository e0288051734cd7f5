#include "feature/export/export.h"

#include <vector>

#include "feature/preferences/store.h"
#include "feature/schema/store.h"
#include "infra/codec/time.h"

namespace feature::export_ {

infra::Result<nlohmann::json> export_all(infra::storage::sqlite::Database& db) {
  // Two reads in turn, as two operations: the document is not one snapshot.
  CORVANE_ASSIGN_OR_RETURN(std::vector<schema::SchemaRecord> schemas,
                           schema::list_schemas(db, std::nullopt));
  CORVANE_ASSIGN_OR_RETURN(nlohmann::json preferences, preferences::load_all(db));
  nlohmann::json schema_values = nlohmann::json::array();
  for (const auto& record : schemas) schema_values.push_back(infra::codec::encode_json(record));
  nlohmann::json document;
  document["version"] = "1.0";
  document["exported_at"] = infra::codec::now_rfc3339();
  document["schemas"] = std::move(schema_values);
  document["preferences"] = std::move(preferences);
  return document;
}

}  // namespace feature::export_
