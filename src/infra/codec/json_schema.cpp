/*
 * Builds JSON Schema fragments as ordered_json values and assembles them into whole documents.
 * schema_document expands the top record in place through object_schema, which has the record fill
 * in its own members; a member that calls SchemaDefs::ref comes back into object_schema for the
 * nested record. One SchemaDefs is passed down that recursion and collects the nested schemas.
 */
#include "infra/codec/json_schema.h"

#include <algorithm>
#include <utility>

namespace infra::codec {

using nlohmann::ordered_json;

ordered_json SchemaDefs::ref(const SchemaSource& record) {
  // Records are told apart by address, not by name: a second record called "Item" becomes "Item2",
  // a third "Item3".
  auto [at, added] = names_.try_emplace(&record);
  if (added) {
    std::string name = record.name();
    for (int n = 2; defs_.contains(name); ++n) name = record.name() + std::to_string(n);
    at->second = name;
    // Taken before the fields are read, so that a record met again inside itself is a $ref.
    defs_[name] = ordered_json::object();
    ordered_json schema = object_schema(record, *this);
    // Looked up again by name, because nested ref calls may have grown defs_ and moved its
    // elements; the map iterator `at` stays valid through such inserts.
    defs_[name] = std::move(schema);
  }
  ordered_json out = ordered_json::object();
  out["$ref"] = "#/$defs/" + at->second;
  return out;
}

ordered_json type_schema(std::string_view type) {
  ordered_json out = ordered_json::object();
  out["type"] = type;
  return out;
}

ordered_json integer_schema(bool is_signed, std::size_t bytes) {
  ordered_json out = type_schema("integer");
  std::string format = is_signed ? "int" : "uint";
  // 4 unsigned bytes give "uint32"; 8 give plain "uint".
  if (bytes < 8) format += std::to_string(bytes * 8);
  out["format"] = std::move(format);
  if (!is_signed) out["minimum"] = 0;
  return out;
}

ordered_json number_schema(std::size_t bytes) {
  ordered_json out = type_schema("number");
  out["format"] = bytes == sizeof(float) ? "float" : "double";
  return out;
}

ordered_json nullable_schema(ordered_json schema) {
  if (schema.empty()) return schema;
  auto type = schema.find("type");
  // An "enum" without null would still reject null however "type" is widened, so such a schema
  // goes to "anyOf", as does a "$ref", which has no "type".
  if (type != schema.end() && !schema.contains("enum")) {
    if (type->is_string()) {
      *type = ordered_json::array({*type, "null"});
    } else if (type->is_array() &&
               std::find(type->begin(), type->end(), ordered_json("null")) == type->end()) {
      type->push_back("null");
    }
    return schema;
  }
  ordered_json out = ordered_json::object();
  out["anyOf"] = ordered_json::array({std::move(schema), type_schema("null")});
  return out;
}

ordered_json array_schema(ordered_json items) {
  ordered_json out = type_schema("array");
  out["items"] = std::move(items);
  return out;
}

ordered_json map_schema(ordered_json values) {
  ordered_json out = type_schema("object");
  out["additionalProperties"] = std::move(values);
  return out;
}

ordered_json object_schema(const SchemaSource& record, SchemaDefs& defs) {
  ordered_json properties = ordered_json::object();
  ordered_json required = ordered_json::array();
  record.schema_members(defs, properties, required);
  ordered_json out = type_schema("object");
  out["properties"] = std::move(properties);
  if (!required.empty()) out["required"] = std::move(required);
  return out;
}

ordered_json schema_document(const SchemaSource& record) {
  SchemaDefs defs;
  ordered_json out = ordered_json::object();
  out["$schema"] = kSchemaDialect;
  out["title"] = record.name();
  ordered_json body = object_schema(record, defs);
  for (auto& item : body.items()) out[item.key()] = std::move(item.value());
  // The top record is not registered in defs, so one that refers to itself also appears here in
  // full.
  if (!defs.empty()) out["$defs"] = defs.defs();
  return out;
}

}  // namespace infra::codec
