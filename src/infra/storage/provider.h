#pragma once
// StorageProvider: everything the sidecar keeps across restarts, behind one interface.
//
// The operations are synchronous. They are called from the work threads that run commands and
// stream producers, never from the HTTP I/O threads, so SQL never runs on a thread that serves
// connections and a slow write never stalls the server. Implementations are safe to call from
// many threads at once. Arguments are borrowed for the length of the call only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/result.h"
#include "infra/schema.h"

namespace infra::storage {

class StorageProvider {
 public:
  virtual ~StorageProvider() = default;

  // Creates the schema when absent; run once at start-up, before any request is served.
  virtual Status init() = 0;

  // ---- schema documents ----
  // Inserts the record or replaces the one with its id, creation time included.
  virtual Status put_schema(const SchemaRecord& record) = 0;
  virtual Result<std::optional<SchemaRecord>> get_schema(std::string_view id) = 0;
  // All records, or those whose kind equals `kind` exactly; most recently updated first. One
  // row that does not decode fails the whole list.
  virtual Result<std::vector<SchemaRecord>> list_schemas(std::optional<std::string_view> kind) = 0;
  // True when a row was deleted.
  virtual Result<bool> delete_schema(std::string_view id) = 0;

  // ---- preferences: any JSON value under a text key ----
  // A stored text that is not JSON fails with InvalidParams.
  virtual Result<std::optional<nlohmann::json>> get_preference(std::string_view key) = 0;
  virtual Status set_preference(std::string_view key, const nlohmann::json& value) = 0;

  // {"exported_at", "preferences", "schemas", "version"}: every schema, newest first, and every
  // preference whose value parses. Schemas and preferences are read apart, not as one snapshot.
  virtual Result<nlohmann::json> export_all() = 0;

  // The knowledge folder's path, kept as the preference "knowledge_base_path". A stored value
  // that is not a JSON string reads as absent.
  Result<std::optional<std::string>> get_knowledge_base_path();
  Status set_knowledge_base_path(std::string_view path);
};

}  // namespace infra::storage
