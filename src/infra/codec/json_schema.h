#pragma once
// JSON Schema (draft 2020-12) of the codec's field kinds. Every field type's Codec says what it
// reads as `static ordered_json schema(SchemaDefs&)`, and a record's table puts its fields
// together into an object schema, so a field type without a schema does not compile into a
// record. The pieces below are the forms the published schemas use:
//   a text             {"type":"string"}
//   a u64              {"type":"integer","format":"uint","minimum":0}
//   an optional text   {"type":["string","null"]}, with "default":null on an optional field
//   a nested record    {"$ref":"#/$defs/Name"}, the record itself once under "$defs"
// Through "$defs" a record that holds itself has a schema too.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace infra::codec {

class SchemaDefs;

// What a schema needs of a record: its name and its members' schemas. The record table
// implements it, so that describing knows no record.
class SchemaSource {
 public:
  virtual ~SchemaSource() = default;
  virtual const std::string& name() const = 0;
  // Adds each field's schema to `properties` under its key (a flattened record's fields at
  // this level), "default": null on an optional one, and the required keys to `required`, in
  // declaration order.
  virtual void schema_members(SchemaDefs& defs, nlohmann::ordered_json& properties,
                              nlohmann::ordered_json& required) const = 0;
};

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The records one schema document refers to, each under one name.
class SchemaDefs {
 public:
  // {"$ref":"#/$defs/<name>"}; the record's object schema is added under its name the first
  // time (a name another record took gets a number after it).
  nlohmann::ordered_json ref(const SchemaSource& record);
  bool empty() const { return defs_.empty(); }
  const nlohmann::ordered_json& defs() const { return defs_; }

 private:
  nlohmann::ordered_json defs_ = nlohmann::ordered_json::object();
  std::map<const SchemaSource*, std::string> names_;
};

// {"type": type}
nlohmann::ordered_json type_schema(std::string_view type);
// An integer of `bytes` bytes; 64-bit ones are sizes and indexes ("uint", "int"), smaller ones
// name their width ("uint32", "int16").
nlohmann::ordered_json integer_schema(bool is_signed, std::size_t bytes);
// A float of `bytes` bytes ("float", "double").
nlohmann::ordered_json number_schema(std::size_t bytes);
// `schema` or null: "null" beside its type where it names one (and no fixed set of values),
// else both as choices. A schema that admits anything is kept.
nlohmann::ordered_json nullable_schema(nlohmann::ordered_json schema);
nlohmann::ordered_json array_schema(nlohmann::ordered_json items);
// An object of free keys, each value as `values`.
nlohmann::ordered_json map_schema(nlohmann::ordered_json values);
// {"type":"object","properties":...,"required":[...]} of a record ("required" only when a
// field is).
nlohmann::ordered_json object_schema(const SchemaSource& record, SchemaDefs& defs);
// A record as a document of its own: "$schema", "title" (the record's name), then its object
// schema, then "$defs" when a nested record needs them.
nlohmann::ordered_json schema_document(const SchemaSource& record);

}  // namespace infra::codec
