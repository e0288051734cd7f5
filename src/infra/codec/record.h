#pragma once
// Records declared once. A record type names its fields (key, presence, null rule) in one
// static table, and every reader and writer of the system derives from that table:
//
//   struct McpTarget {
//     std::string server_id;
//     std::optional<std::string> tool_name;
//     std::optional<std::uint64_t> timeout_sec;
//     static const codec::Record<McpTarget>& record();
//   };
//   const codec::Record<McpTarget>& McpTarget::record() {
//     static const codec::Record<McpTarget> r{"McpTarget", {
//         codec::required("serverId", &McpTarget::server_id),
//         codec::optional("toolName", &McpTarget::tool_name, codec::Absent::write_null),
//         codec::optional("timeoutSec", &McpTarget::timeout_sec, codec::Absent::write_null),
//     }};
//     return r;
//   }
//
// Field types: std::string, bool, the integer types (range-checked: "u16", "u32", "u64",
// "i64", ...), double, float, json (a free value), std::optional, std::vector and
// std::map<std::string, ...> of these, and other records. A defaulted field keeps the value
// of the member's initializer when its key is absent.
//
// Reading (decode_json, decode_json_text, decode_document, decode_yaml):
//   - keys match exactly; unknown keys are skipped with their values; a record field given twice
//     fails with "duplicate field `k`"; the first required field absent, in declaration order,
//     with "missing field `k`"; a value of the wrong kind with "invalid type: {found}, expected
//     {expected}", an integer out of range with "invalid value: ...";
//   - optional fields read null as absent; required and defaulted ones do not accept null
//     (except a free json field, which holds it);
//   - a request (decode_request, decode_request_document: params, tool arguments, request
//     bodies) also reads null for a defaulted field as the key left out, so the field keeps its
//     default, in the request's own record and in every record nested in it; a field declared
//     with null_refused keeps refusing null there too;
//   - a JSON array stands for the record's values in declaration order (never from YAML);
//     see Positional for which trailing elements may be left off;
//   - from JSON text and YAML each message ends with " at line L column C";
//   - a field declared with path_field names a file, folder or program: a NUL in its text fails
//     with that field's own message, as it is (see path_field);
//   - a field declared with values_unquoted holds credentials: "invalid type" names what it met
//     there by its type alone.
// Writing: encode_json gives a dynamic value (keys sorted), encode_ordered keeps declaration
// order, and the text forms (encode_json_text, encode_pretty_json, encode_yaml) write that;
// append_sorted_json_text writes encode_json's text (a command's result) without the tree.
// Describing: schema_document gives a record's JSON Schema from the same table (json_schema.h);
// every field type's Codec has a schema(), so a type without one is no field type.
// The parts: each field type's Codec in field_codecs.h, the field descriptors in record_fields.h,
// the table in record_table.h, and for a header that only names a record, record_fwd.h.

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/field_codecs.h"
#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/number.h"
#include "infra/codec/paths.h"
#include "infra/codec/record_fields.h"
#include "infra/codec/record_fwd.h"
#include "infra/codec/record_table.h"
#include "infra/codec/yaml_input.h"
#include "infra/codec/yaml_reader.h"
#include "infra/codec/yaml_writer.h"
#include "infra/result.h"

namespace infra::codec {

// ---------------------------------------------------------------------------------------------
// Entry points. T is any field type: a record, a list of records, an optional record...
// error_path, when given, receives the path of the offending field on failure ("" at the top).

template <class T>
Result<T> decode_with(const Input& in, Handle root, std::string* error_path = nullptr,
                      Nulls nulls = Nulls::as_declared) {
  DecodeContext ctx(in, nulls);
  T out{};
  Status st = Codec<T>::decode(ctx, root, out);
  if (!st.ok()) {
    if (error_path) *error_path = ctx.error_path();
    return std::move(st).error();
  }
  return out;
}

// From a JSON value: no positions; a too long array fails with "fewer elements in array".
template <class T>
Result<T> decode_json(const json& value, std::string* error_path = nullptr) {
  ValueInput in;
  return decode_with<T>(in, &value, error_path);
}

// decode_json for a request: null also stands for a defaulted key left out.
template <class T>
Result<T> decode_request(const json& value, std::string* error_path = nullptr) {
  ValueInput in;
  return decode_with<T>(in, &value, error_path, Nulls::as_missing);
}

// From a node of a parsed text (its root by default): text order, repeated keys, positions.
template <class T>
Result<T> decode_document(const JsonDocument& doc, const json& node, std::string* error_path = nullptr) {
  DocumentInput in(doc);
  return decode_with<T>(in, &node, error_path);
}
template <class T>
Result<T> decode_document(const JsonDocument& doc, std::string* error_path = nullptr) {
  return decode_document<T>(doc, doc.root(), error_path);
}

// decode_document of a whole request body: null also stands for a defaulted key left out.
template <class T>
Result<T> decode_request_document(const JsonDocument& doc, std::string* error_path = nullptr) {
  DocumentInput in(doc);
  return decode_with<T>(in, &doc.root(), error_path, Nulls::as_missing);
}

// From a parsed text (read_json's result): its syntax error, or decode_document of it.
template <class T>
Result<T> decode_read_json(Result<JsonDocument> doc, std::string* error_path) {
  if (!doc.ok()) {
    if (error_path) error_path->clear();
    return std::move(doc).error();
  }
  return decode_document<T>(*doc, error_path);
}

// From JSON text: the reader's syntax errors, then the record's, both with line and column.
template <class T>
Result<T> decode_json_text(std::string_view text, std::string* error_path = nullptr) {
  return decode_read_json<T>(read_json(text), error_path);
}
// The same for a text the parsed document takes over instead of copying (a large body, a
// large file). Only what T reads is built, as decode_yaml does: a key it skips costs no memory,
// however large its value. What is built may cost at most `max_cost` (JsonReadOptions; 0: no
// bound).
template <class T>
Result<T> decode_json_owning(std::string text, std::string* error_path = nullptr, std::size_t max_cost = 0) {
  return decode_read_json<T>(read_json_owning(std::move(text), {.shape = yaml_shape<T>(), .max_cost = max_cost}),
                             error_path);
}

// From YAML text: one document; a sequence never stands for a record; messages carry the field
// path in front ("nodes[0].position: missing field `x` at line 5 column 7"). The text with its
// aliases written out is held to kYamlTextBytes. `size`, when given, receives what the decoded
// value was read from (YamlSize), for a caller that keeps many.
template <class T>
Result<T> decode_yaml(std::string_view text, YamlSize* size = nullptr) {
  // Only what T reads is built: a key it skips costs no memory, however large its value.
  auto doc = read_yaml(text, /*allow_more=*/true, yaml_shape<T>());
  if (!doc.ok()) return std::move(doc).error();
  if (size != nullptr) *size = doc->size();
  YamlInput in;
  auto out = decode_with<T>(in, &doc->root());
  // As with one document too many, the first document's own faults are named first.
  if (out.ok() && doc->more_documents()) return AppError::invalid_params(kYamlManyDocuments);
  return out;
}

// A dynamic value: objects with their keys sorted (what every command result is).
template <class T>
json encode_json(const T& v) {
  return Codec<T>::template encode<json>(v);
}

// A value that keeps declaration order (what the text forms write).
template <class T>
ordered_json encode_ordered(const T& v) {
  return Codec<T>::template encode<ordered_json>(v);
}

// Compact JSON text of encode_json(v), keys sorted, appended without building that tree.
template <class T>
void append_sorted_json_text(std::string& out, const T& v) {
  append_value_text(out, v, KeyOrder::sorted);
}

// Compact JSON text in declaration order.
template <class T>
std::string encode_json_text(const T& v) {
  std::string out;
  append_value_text(out, v);
  return out;
}

// Pretty JSON text in declaration order.
template <class T>
std::string encode_pretty_json(const T& v) {
  std::string out;
  append_pretty_value_text(out, v, 0);
  return out;
}

// YAML text in declaration order.
template <class T>
std::string encode_yaml(const T& v) {
  return to_yaml(encode_ordered(v));
}

// A request's record seen without its type: its table, and how a request reads into it.
struct RequestRecord {
  const AnyRecord& record;
  // decode_request, and the record written back as a JSON value: what the reader made of it.
  Result<json> (*read)(const json& value);
};

template <Described T>
const RequestRecord& request_record() {
  static const RequestRecord r{T::record(), [](const json& value) -> Result<json> {
    auto decoded = decode_request<T>(value);
    if (!decoded.ok()) return std::move(decoded).error();
    return encode_json(*decoded);
  }};
  return r;
}

// Prefixes a decoding message with its field path, as request bodies report it:
// "method: invalid type: ..."; the message alone at the top level.
std::string with_path(std::string_view path, std::string_view message);

}  // namespace infra::codec
