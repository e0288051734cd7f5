#pragma once
// Schema documents: free JSON documents that the host files under a kind and a name.

#include <string>

#include <nlohmann/json.hpp>

#include "infra/codec/record_fwd.h"
#include "infra/codec/time.h"

namespace feature::schema {

// A stored schema document. Its JSON form has the snake_case keys "id", "kind", "name",
// "data", "created_at", "updated_at", the two times in UTC ending in the letter Z.
struct SchemaRecord {
  std::string id;
  std::string kind;
  std::string name;
  nlohmann::json data;
  infra::codec::TimePoint created_at;
  infra::codec::TimePoint updated_at;

  bool operator==(const SchemaRecord&) const = default;
  static const infra::codec::Record<SchemaRecord>& record();
};

// The parameters of a schema creation: all three keys required, `data` may be null; also
// accepted as an array of the three values in that order.
struct CreateSchemaInput {
  std::string kind;
  std::string name;
  nlohmann::json data;

  static const infra::codec::Record<CreateSchemaInput>& record();
};

}  // namespace feature::schema
