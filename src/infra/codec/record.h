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
//     with that field's own message, as it is (see path_field).
// Writing: encode_json gives a dynamic value (keys sorted), encode_ordered keeps declaration
// order, and the text forms (encode_json_text, encode_pretty_json, encode_yaml) write that;
// append_sorted_json_text writes encode_json's text (a command's result) without the tree.
// Describing: schema_document gives a record's JSON Schema from the same table (json_schema.h);
// every field type's Codec has a schema(), so a type without one is no field type.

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

#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/number.h"
#include "infra/codec/paths.h"
#include "infra/codec/yaml_input.h"
#include "infra/codec/yaml_reader.h"
#include "infra/codec/yaml_writer.h"
#include "infra/result.h"

namespace infra::codec {

// ---------------------------------------------------------------------------------------------
// Codecs: how each field type reads and writes. Codec<T>::expected() is the "expected" text,
// Codec<T>::schema() the JSON Schema of its values.

template <class T, class Enable = void>
struct Codec;  // not a field type

template <class T>
class Record;
class AnyRecord;

template <class T>
concept Described = requires {
  { T::record() } -> std::same_as<const Record<T>&>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

// What a YAML reader must build to decode a T (see YamlShape): a record's own keys, the
// elements of a sequence or map, and everything of any other type (a free value, a type with a
// codec of its own).
template <class T>
const YamlShape* yaml_shape();

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Status decode(DecodeContext& ctx, Handle n, std::string& out) {
    auto t = ctx.in.text(n);
    if (!t) return ctx.invalid_type(n, "a string");
    out.assign(*t);
    return ok_status();
  }
  template <class J>
  static J encode(const std::string& v) { return J(v); }
  static ordered_json schema(SchemaDefs&) { return type_schema("string"); }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Status decode(DecodeContext& ctx, Handle n, bool& out) {
    if (ctx.in.kind(n) != Kind::Bool) return ctx.invalid_type(n, "a boolean");
    out = ctx.in.boolean(n);
    return ok_status();
  }
  template <class J>
  static J encode(bool v) { return J(v); }
  static ordered_json schema(SchemaDefs&) { return type_schema("boolean"); }
};

template <class I>
constexpr const char* integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static std::string expected() { return integer_name<I>(); }
  static Status decode(DecodeContext& ctx, Handle n, I& out) {
    const Kind k = ctx.in.kind(n);
    if (k == Kind::Unsigned) {
      const std::uint64_t v = ctx.in.unsigned_value(n);
      if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return ctx.invalid_value(n, integer_name<I>());
      }
      out = static_cast<I>(v);
      return ok_status();
    }
    if (k == Kind::Signed) {
      const std::int64_t v = ctx.in.signed_value(n);
      if constexpr (std::is_unsigned_v<I>) {
        return ctx.invalid_value(n, integer_name<I>());
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
          return ctx.invalid_value(n, integer_name<I>());
        }
        out = static_cast<I>(v);
        return ok_status();
      }
    }
    return ctx.invalid_type(n, integer_name<I>());
  }
  template <class J>
  static J encode(I v) { return J(v); }
  static ordered_json schema(SchemaDefs&) { return integer_schema(std::is_signed_v<I>, sizeof(I)); }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static std::string expected() { return sizeof(F) == 4 ? "f32" : "f64"; }
  static Status decode(DecodeContext& ctx, Handle n, F& out) {
    const Kind k = ctx.in.kind(n);
    if (k != Kind::Unsigned && k != Kind::Signed && k != Kind::Float) {
      return ctx.invalid_type(n, expected());
    }
    out = static_cast<F>(ctx.in.float_value(n));
    return ok_status();
  }
  template <class J>
  static J encode(F v) {
    if constexpr (sizeof(F) == sizeof(float)) {
      return J(shortest_double(v));  // 0.1f is written 0.1, not 0.10000000149011612
    } else {
      return J(static_cast<double>(v));
    }
  }
  static ordered_json schema(SchemaDefs&) { return number_schema(sizeof(F)); }
};

// A free value: anything goes, null included.
template <>
struct Codec<json> {
  static std::string expected() { return "any valid JSON value"; }
  static Status decode(DecodeContext& ctx, Handle n, json& out) {
    auto v = ctx.in.to_json(n);
    if (!v.ok()) return std::move(v).error();
    out = std::move(v).value();
    return ok_status();
  }
  template <class J>
  static J encode(const json& v) { return J(v); }
  static ordered_json schema(SchemaDefs&) { return ordered_json::object(); }  // admits anything
};

// A free value read where it stands: the node of the tree that was read, not a copy of it.
// It is valid as long as that tree lives (the JsonDocument or the json value decoded), so it
// suits a record used while its input is held, as a request's params are. Only a JSON input
// has nodes to point at; from YAML it fails as a value of the wrong kind.
class JsonNode {
 public:
  JsonNode() = default;
  explicit JsonNode(const json& node) : node_(&node) {}
  // The value read; JSON null when none was.
  const json& value() const {
    static const json null_value;
    return node_ != nullptr ? *node_ : null_value;
  }

 private:
  const json* node_ = nullptr;
};

template <>
struct Codec<JsonNode> {
  static std::string expected() { return Codec<json>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, JsonNode& out) {
    const json* node = ctx.in.json_node(n);
    if (node == nullptr) return ctx.invalid_type(n, expected());
    out = JsonNode(*node);
    return ok_status();
  }
  template <class J>
  static J encode(const JsonNode& v) { return J(v.value()); }
  static ordered_json schema(SchemaDefs&) { return ordered_json::object(); }  // admits anything
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, std::optional<T>& out) {
    if (ctx.in.kind(n) == Kind::Null) {
      out.reset();
      return ok_status();
    }
    T v{};
    CORVANE_RETURN_IF_ERROR(Codec<T>::decode(ctx, n, v));
    out = std::move(v);
    return ok_status();
  }
  template <class J>
  static J encode(const std::optional<T>& v) {
    return v ? Codec<T>::template encode<J>(*v) : J(nullptr);
  }
  static ordered_json schema(SchemaDefs& defs) { return nullable_schema(Codec<T>::schema(defs)); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Status decode(DecodeContext& ctx, Handle n, std::vector<T>& out) {
    out.clear();
    if (ctx.in.empty_plain(n)) return ok_status();
    if (ctx.in.kind(n) != Kind::Sequence) return ctx.invalid_type(n, "a sequence");
    const std::size_t size = ctx.in.size(n);
    out.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
      ctx.push(i);
      CORVANE_RETURN_IF_ERROR(Codec<T>::decode(ctx, ctx.in.element(n, i), out[i]));
      ctx.pop();
    }
    return ok_status();
  }
  template <class J>
  static J encode(const std::vector<T>& v) {
    J out = J::array();
    auto& arr = out.template get_ref<typename J::array_t&>();
    arr.reserve(v.size());
    for (const auto& e : v) arr.push_back(Codec<T>::template encode<J>(e));
    return out;
  }
  static ordered_json schema(SchemaDefs& defs) { return array_schema(Codec<T>::schema(defs)); }
};

// A map of free keys: a key given twice keeps the later value.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string expected() { return "a map"; }
  static Status decode(DecodeContext& ctx, Handle n, std::map<std::string, T>& out) {
    out.clear();
    if (ctx.in.empty_plain(n)) return ok_status();
    if (ctx.in.kind(n) != Kind::Mapping) return ctx.invalid_type(n, "a map");
    return ctx.in.for_each_member(n, [&](const MemberRef& m) -> Status {
      if (!m.key_is_text) return ctx.invalid_type(m.key_node, "a string");
      ctx.push(m.key);
      T v{};
      CORVANE_RETURN_IF_ERROR(Codec<T>::decode(ctx, m.value, v));
      ctx.pop();
      out.insert_or_assign(std::string(m.key), std::move(v));
      return ok_status();
    });
  }
  template <class J>
  static J encode(const std::map<std::string, T>& v) {
    J out = J::object();
    for (const auto& [k, e] : v) out[k] = Codec<T>::template encode<J>(e);
    return out;
  }
  static ordered_json schema(SchemaDefs& defs) { return map_schema(Codec<T>::schema(defs)); }
};

template <Described T>
struct Codec<T> {
  static constexpr bool kReadsRecord = true;  // the record table reads it, nothing else
  static std::string expected() { return T::record().expected(); }
  static Status decode(DecodeContext& ctx, Handle n, T& out) { return T::record().decode(ctx, n, out); }
  template <class J>
  static J encode(const T& v) { return T::record().template encode<J>(v); }
  static ordered_json schema(SchemaDefs& defs) { return defs.ref(T::record()); }
};

// A field type: its Codec reads, writes and describes it.
template <class T>
concept HasSchema = requires(SchemaDefs& defs) {
  { Codec<T>::schema(defs) } -> std::same_as<ordered_json>;
};

// ---------------------------------------------------------------------------------------------
// Field descriptors.

enum class Presence : std::uint8_t {
  required,   // absent: "missing field"
  defaulted,  // absent: the member keeps its initializer's value
  optional,   // std::optional member; absent or null: none
  flatten,    // a nested record whose keys stand at this record's level
};

// How an optional field without a value is written.
enum class Absent : std::uint8_t { omit, write_null };

// The order a record's keys are written in: declaration order (encode_ordered's), or sorted
// (encode_json's, what a command's result is).
enum class KeyOrder : std::uint8_t { declared, sorted };

// Which trailing elements the array form of a record may leave off.
enum class Positional : std::uint8_t {
  lenient,   // defaulted and optional fields (params records, agent definitions)
  complete,  // defaulted fields only: optional ones need an element (null for none)
};

template <class T>
class FieldOps {
 public:
  virtual ~FieldOps() = default;
  virtual Status decode(DecodeContext& ctx, Handle n, T& obj) const = 0;
  virtual bool has_value(const T& obj) const = 0;
  virtual json encode_json(const T& obj) const = 0;
  virtual ordered_json encode_ordered(const T& obj) const = 0;
  // The JSON Schema of the member's value.
  virtual ordered_json schema(SchemaDefs& defs) const = 0;
  // Appends the value's compact text: that of encode_ordered(), or with keys sorted that of
  // encode_json(); by default from that value.
  virtual void append_text(const T& obj, std::string& out, KeyOrder order = KeyOrder::declared) const {
    if (order == KeyOrder::sorted) {
      append_compact(out, encode_json(obj));
    } else {
      append_compact(out, encode_ordered(obj));
    }
  }
  // Appends the value's pretty text as it stands `depth` levels down; by default that of
  // encode_ordered().
  virtual void append_pretty_text(const T& obj, std::string& out, std::size_t depth) const {
    append_pretty_at(out, encode_ordered(obj), depth);
  }
  // Whether the member is a text, an optional text or a sequence of texts.
  virtual bool holds_text() const { return false; }
  // The first of the member's texts that holds a NUL character, if any.
  virtual const std::string* text_with_nul(const T&) const { return nullptr; }
  // Flattened fields read from, and write into, the enclosing mapping itself.
  virtual Status decode_flat(DecodeContext&, Handle, T&) const { return ok_status(); }
  // How a YAML reader builds the member's value; for a flattened member, the keys it reads at
  // the enclosing level.
  virtual YamlShape::Fn yaml_shape_fn() const { return nullptr; }
  virtual void append_flat_keys(std::vector<std::pair<std::string, YamlShape::Fn>>&) const {}
  virtual void encode_flat(const T&, json&) const {}
  virtual void encode_flat(const T&, ordered_json&) const {}
  // A flattened member's keys, described at the enclosing level (see schema_members).
  virtual void schema_flat(SchemaDefs&, ordered_json&, ordered_json&) const {}
  // The record the member is, or holds (optional, or as a sequence: `sequence` set), if any.
  virtual const AnyRecord* nested_record(bool& sequence) const {
    sequence = false;
    return nullptr;
  }
};

template <class T>
struct Field {
  std::string key;
  Presence presence;
  Absent absent;
  std::shared_ptr<const FieldOps<T>> ops;
  // Another key read in place of `key` (never written); both together count as a duplicate.
  std::string alias = {};
  // An optional member added after the record's array form was fixed: an array may end
  // before it even where every other element must be there.
  bool added_later = false;
  // A field that names a file, folder or program, or that a program gets as its arguments
  // (see path_field, nul_refused_as).
  bool names_path = false;
  std::string nul_refusal = {};
  bool nul_refusal_quotes_text = true;  // the refusal is followed by the text as given
  // A defaulted field that refuses null in a request as well (see null_refused).
  bool refuses_null = false;
};

// `field` (optional), which an array may leave off at its end, so arrays written before it
// existed still read.
template <class T>
Field<T> added_later(Field<T> field) {
  field.added_later = true;
  return field;
}

// `field`, also read under the key `alias`.
template <class T>
Field<T> with_alias(Field<T> field, std::string alias) {
  field.alias = std::move(alias);
  return field;
}

// `field` (defaulted) refuses null even in a request, where null would otherwise read as the
// key left out: for a field whose own rules say that null is no value for it.
template <class T>
Field<T> null_refused(Field<T> field) {
  if (field.presence != Presence::defaulted) std::abort();  // a declaration mistake
  field.refuses_null = true;
  return field;
}

// The message a path field holding a NUL fails with when its declaration gives none.
inline constexpr std::string_view kNulInPath = "path holds a NUL character";

// `field` (a text, an optional text or a sequence of texts) names a file, folder or program. A
// NUL in its text would leave the system to see only what comes before it, so decoding fails
// there, before anything reads, saves or deletes by it: InvalidParams with `refusal` followed
// by the text as given (the caller's own message for a path that names nothing, such as
// "not a directory: "), or with kNulInPath when no refusal is given. The message carries no
// position and no field path: it is the one the command answers with.
template <class T>
Field<T> path_field(Field<T> field, std::string_view refusal = {}) {
  if (!field.ops->holds_text()) std::abort();  // a declaration mistake
  field.names_path = true;
  field.nul_refusal = std::string(refusal);
  return field;
}

// `field` as path_field, refused with `message` alone: for a path whose own message names no
// path, and for texts a program gets as its arguments (an argument ends at its NUL).
template <class T>
Field<T> nul_refused_as(Field<T> field, std::string_view message) {
  field = path_field(std::move(field), message);
  field.nul_refusal_quotes_text = false;
  return field;
}

template <class M>
const std::string* first_text_with_nul(const M& v) {
  if constexpr (std::is_same_v<M, std::string>) {
    return holds_nul(v) ? &v : nullptr;
  } else if constexpr (IsOptional<M>::value) {
    return v ? first_text_with_nul(*v) : nullptr;
  } else if constexpr (IsVector<M>::value) {
    for (const auto& e : v) {
      if (const std::string* t = first_text_with_nul(e)) return t;
    }
    return nullptr;
  } else {
    return nullptr;
  }
}

template <class M>
constexpr bool is_text_member() {
  if constexpr (std::is_same_v<M, std::string>) {
    return true;
  } else if constexpr (IsOptional<M>::value || IsVector<M>::value) {
    return is_text_member<typename M::value_type>();
  } else {
    return false;
  }
}

// Appends the compact text of a field's value in the given key order, written from the value
// itself: the bytes of to_compact(encode_ordered(v)), or of to_compact(encode_json(v)) when
// sorted, without building that tree. Records, sequences, optionals, maps, texts and free
// values (a command's result) are written here; every other type through its Codec's value.
template <class M>
void append_value_text(std::string& out, const M& v, KeyOrder order = KeyOrder::declared) {
  if constexpr (std::is_same_v<M, json>) {
    append_compact(out, v);
  } else if constexpr (std::is_same_v<M, std::string>) {
    append_json_string(out, v);
  } else if constexpr (IsOptional<M>::value) {
    if (v) {
      append_value_text(out, *v, order);
    } else {
      out += "null";
    }
  } else if constexpr (Described<M>) {
    M::record().append_text(v, out, order);
  } else if constexpr (IsVector<M>::value) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      append_value_text(out, v[i], order);
    }
    out += ']';
  } else if constexpr (IsTextMap<M>::value) {
    // A std::map holds its keys in the order a json object does, in either key order.
    out += '{';
    bool first = true;
    for (const auto& [key, e] : v) {
      if (!first) out += ',';
      first = false;
      append_json_string(out, key);
      out += ':';
      append_value_text(out, e, order);
    }
    out += '}';
  } else if (order == KeyOrder::sorted) {
    append_compact(out, Codec<M>::template encode<json>(v));
  } else {
    append_compact(out, Codec<M>::template encode<ordered_json>(v));
  }
}

// Appends the pretty text of a field's value as it stands `depth` levels down, written from the
// value itself where that keeps the bytes (texts, records, sequences), as append_value_text
// does for the compact form: a long text is copied once, into the output.
template <class M>
void append_pretty_value_text(std::string& out, const M& v, std::size_t depth) {
  if constexpr (std::is_same_v<M, std::string>) {
    append_json_string(out, v);
  } else if constexpr (IsOptional<M>::value) {
    if (v) {
      append_pretty_value_text(out, *v, depth);
    } else {
      out += "null";
    }
  } else if constexpr (Described<M>) {
    M::record().append_pretty_text(v, out, depth);
  } else if constexpr (IsVector<M>::value) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out += ',';
      out += '\n';
      out.append((depth + 1) * 2, ' ');
      append_pretty_value_text(out, v[i], depth + 1);
    }
    out += '\n';
    out.append(depth * 2, ' ');
    out += ']';
  } else {
    append_pretty_at(out, Codec<M>::template encode<ordered_json>(v), depth);
  }
}

template <class M>
const AnyRecord* record_in(bool& sequence) {
  if constexpr (Described<M>) {
    return &M::record();
  } else if constexpr (IsOptional<M>::value) {
    return record_in<typename M::value_type>(sequence);
  } else if constexpr (IsVector<M>::value) {
    const AnyRecord* inner = record_in<typename M::value_type>(sequence);
    sequence = inner != nullptr;
    return inner;
  } else {
    sequence = false;
    return nullptr;
  }
}

template <class T, class M>
class MemberOps final : public FieldOps<T> {
  static_assert(HasSchema<M>, "a field type's Codec gives its JSON schema: static ordered_json schema(SchemaDefs&)");

 public:
  explicit MemberOps(M T::*member) : member_(member) {}
  Status decode(DecodeContext& ctx, Handle n, T& obj) const override {
    return Codec<M>::decode(ctx, n, obj.*member_);
  }
  bool has_value(const T& obj) const override {
    if constexpr (IsOptional<M>::value) {
      return (obj.*member_).has_value();
    } else {
      return true;
    }
  }
  json encode_json(const T& obj) const override { return Codec<M>::template encode<json>(obj.*member_); }
  ordered_json encode_ordered(const T& obj) const override {
    return Codec<M>::template encode<ordered_json>(obj.*member_);
  }
  ordered_json schema(SchemaDefs& defs) const override { return Codec<M>::schema(defs); }
  void append_text(const T& obj, std::string& out, KeyOrder order) const override {
    append_value_text(out, obj.*member_, order);
  }
  void append_pretty_text(const T& obj, std::string& out, std::size_t depth) const override {
    append_pretty_value_text(out, obj.*member_, depth);
  }
  bool holds_text() const override { return is_text_member<M>(); }
  const std::string* text_with_nul(const T& obj) const override {
    return first_text_with_nul(obj.*member_);
  }
  Status decode_flat(DecodeContext& ctx, Handle n, T& obj) const override {
    if constexpr (Described<M>) {
      return M::record().decode_members(ctx, n, obj.*member_);
    } else {
      return ok_status();
    }
  }
  void encode_flat(const T& obj, json& out) const override { flat(obj, out); }
  void encode_flat(const T& obj, ordered_json& out) const override { flat(obj, out); }
  void schema_flat(SchemaDefs& defs, ordered_json& properties, ordered_json& required) const override {
    if constexpr (Described<M>) M::record().schema_members(defs, properties, required);
  }
  YamlShape::Fn yaml_shape_fn() const override { return &yaml_shape<M>; }
  const AnyRecord* nested_record(bool& sequence) const override { return record_in<M>(sequence); }
  void append_flat_keys(std::vector<std::pair<std::string, YamlShape::Fn>>& out) const override {
    if constexpr (Described<M>) {
      const auto& keys = M::record().yaml_shape().keys;
      out.insert(out.end(), keys.begin(), keys.end());
    }
  }

 private:
  template <class J>
  void flat(const T& obj, J& out) const {
    if constexpr (Described<M>) M::record().encode_into(obj.*member_, out);
  }
  M T::*member_;
};

template <class T, class M>
Field<T> required(std::string key, M T::*member) {
  return {std::move(key), Presence::required, Absent::omit, std::make_shared<MemberOps<T, M>>(member)};
}

template <class T, class M>
Field<T> defaulted(std::string key, M T::*member) {
  return {std::move(key), Presence::defaulted, Absent::omit, std::make_shared<MemberOps<T, M>>(member)};
}

template <class T, class M>
Field<T> optional(std::string key, std::optional<M> T::*member, Absent absent = Absent::omit) {
  return {std::move(key), Presence::optional, absent,
          std::make_shared<MemberOps<T, std::optional<M>>>(member)};
}

// The keys of a nested record, read and written at this record's level. A record with such a
// field reads only from a mapping (no array form).
template <class T, Described M>
Field<T> flatten(M T::*member) {
  return {std::string(), Presence::flatten, Absent::omit, std::make_shared<MemberOps<T, M>>(member)};
}

// ---------------------------------------------------------------------------------------------
// The record table.

// A record's table seen without its type, for checks that run over every record a reader
// meets (the params of every command, say).
class AnyRecord : public SchemaSource {
 public:
  struct FieldView {
    std::string_view key;  // empty for a flattened record, whose keys stand at this level
    Presence presence;
    bool refuses_null;
    const AnyRecord* record;  // the record the value is or holds, if any
    bool sequence;            // the value is a sequence of `record`
  };
  virtual std::vector<FieldView> field_views() const = 0;
};

template <class T>
class Record final : public AnyRecord {
 public:
  static constexpr std::size_t kMaxFields = 64;

  Record(std::string name, std::vector<Field<T>> fields, Positional positional = Positional::lenient)
      : name_(std::move(name)), fields_(std::move(fields)), positional_(positional) {
    // The decoder tracks seen keys in a fixed array; a larger record is a declaration mistake.
    if (fields_.size() > kMaxFields) std::abort();
    expected_ = "struct " + name_;
    std::size_t n = fields_.size();
    while (n > 0 && fields_[n - 1].added_later) --n;
    length_text_ = expected_ + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
    for (const auto& f : fields_) {
      if (f.presence == Presence::flatten) {
        has_flatten_ = true;
        f.ops->append_flat_keys(shape_.keys);
        continue;
      }
      shape_.keys.emplace_back(f.key, f.ops->yaml_shape_fn());
      if (!f.alias.empty()) shape_.keys.emplace_back(f.alias, f.ops->yaml_shape_fn());
    }
    by_key_.resize(fields_.size());
    for (std::size_t i = 0; i < by_key_.size(); ++i) by_key_[i] = i;
    std::stable_sort(by_key_.begin(), by_key_.end(),
                     [&](std::size_t a, std::size_t b) { return fields_[a].key < fields_[b].key; });
    // Written by key, a key declared twice would appear twice where the value holds it once.
    for (std::size_t i = 1; i < by_key_.size(); ++i) {
      if (fields_[by_key_[i - 1]].key == fields_[by_key_[i]].key) sorted_from_value_ = true;
    }
    sorted_from_value_ = sorted_from_value_ || has_flatten_;
  }

  const std::string& name() const override { return name_; }
  const std::string& expected() const { return expected_; }
  const std::vector<Field<T>>& fields() const { return fields_; }
  std::vector<FieldView> field_views() const override {
    std::vector<FieldView> out;
    out.reserve(fields_.size());
    for (const auto& f : fields_) {
      bool sequence = false;
      const AnyRecord* nested = f.ops->nested_record(sequence);
      out.push_back({f.key, f.presence, f.refuses_null, nested, sequence});
    }
    return out;
  }
  void schema_members(SchemaDefs& defs, ordered_json& properties,
                      ordered_json& required) const override {
    for (const auto& f : fields_) {
      if (f.presence == Presence::flatten) {
        f.ops->schema_flat(defs, properties, required);
        continue;
      }
      ordered_json property = f.ops->schema(defs);
      if (f.presence == Presence::optional) property["default"] = nullptr;
      if (f.presence == Presence::required) required.push_back(f.key);
      properties[f.key] = std::move(property);
    }
  }
  // The keys a YAML reader builds of a mapping read as this record.
  const YamlShape& yaml_shape() const { return shape_; }

  Status decode(DecodeContext& ctx, Handle n, T& out) const {
    const Input& in = ctx.in;
    const Kind k = in.kind(n);
    if (k == Kind::Mapping || in.empty_plain(n)) return decode_members(ctx, n, out);
    if (k == Kind::Sequence && in.allows_positional() && !has_flatten_) {
      return decode_elements(ctx, n, out);
    }
    return ctx.invalid_type(n, expected_);
  }

  // Reads this record's keys from a mapping (also one that a flattening record reads).
  Status decode_members(DecodeContext& ctx, Handle n, T& out) const {
    std::array<bool, kMaxFields> seen{};
    CORVANE_RETURN_IF_ERROR(ctx.in.for_each_member(n, [&](const MemberRef& m) -> Status {
      if (!m.key_is_text) return ctx.invalid_type(m.key_node, "field identifier");
      const int i = find(m.key);
      if (i < 0) return ok_status();
      if (seen[i]) return ctx.fail("duplicate field `" + fields_[i].key + "`", m.key_pos);
      seen[i] = true;
      if (reads_as_missing(ctx, fields_[i], m.value)) return ok_status();
      ctx.push(fields_[i].key);
      CORVANE_RETURN_IF_ERROR(fields_[i].ops->decode(ctx, m.value, out));
      ctx.pop();
      return refuse_nul_path(fields_[i], out);
    }));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Field<T>& f = fields_[i];
      if (f.presence == Presence::flatten) {
        CORVANE_RETURN_IF_ERROR(f.ops->decode_flat(ctx, n, out));
      } else if (!seen[i] && f.presence == Presence::required) {
        return ctx.fail("missing field `" + f.key + "`", ctx.in.end_pos(n));
      }
    }
    return ok_status();
  }

  template <class J>
  J encode(const T& v) const {
    J out = J::object();
    encode_into(v, out);
    return out;
  }

  // The compact text of encode<ordered_json>(v), or of encode<json>(v) when sorted, written
  // without building that tree.
  void append_text(const T& v, std::string& out, KeyOrder order = KeyOrder::declared) const {
    const bool sorted = order == KeyOrder::sorted;
    if (sorted ? sorted_from_value_ : has_flatten_) {
      if (sorted) {
        append_compact(out, encode<json>(v));
      } else {
        append_compact(out, encode<ordered_json>(v));
      }
      return;
    }
    out += '{';
    bool first = true;
    for (std::size_t n = 0; n < fields_.size(); ++n) {
      const Field<T>& f = fields_[sorted ? by_key_[n] : n];
      if (f.presence == Presence::optional && f.absent == Absent::omit && !f.ops->has_value(v)) continue;
      if (!first) out += ',';
      first = false;
      append_json_string(out, f.key);
      out += ':';
      f.ops->append_text(v, out, order);
    }
    out += '}';
  }

  // The pretty text of encode<ordered_json>(v) as it stands `depth` levels down, written
  // without building that tree.
  void append_pretty_text(const T& v, std::string& out, std::size_t depth) const {
    if (has_flatten_) {
      append_pretty_at(out, encode<ordered_json>(v), depth);
      return;
    }
    bool first = true;
    for (const auto& f : fields_) {
      if (f.presence == Presence::optional && f.absent == Absent::omit && !f.ops->has_value(v)) continue;
      out += first ? '{' : ',';
      first = false;
      out += '\n';
      out.append((depth + 1) * 2, ' ');
      append_json_string(out, f.key);
      out += ": ";
      f.ops->append_pretty_text(v, out, depth + 1);
    }
    if (first) {
      out += "{}";
      return;
    }
    out += '\n';
    out.append(depth * 2, ' ');
    out += '}';
  }

  template <class J>
  void encode_into(const T& v, J& out) const {
    for (const auto& f : fields_) {
      if (f.presence == Presence::flatten) {
        f.ops->encode_flat(v, out);
        continue;
      }
      if (f.presence == Presence::optional && f.absent == Absent::omit && !f.ops->has_value(v)) continue;
      if constexpr (std::is_same_v<J, json>) {
        out[f.key] = f.ops->encode_json(v);
      } else {
        out[f.key] = f.ops->encode_ordered(v);
      }
    }
  }

 private:
  int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].presence == Presence::flatten) continue;
      if (fields_[i].key == key || (!fields_[i].alias.empty() && fields_[i].alias == key)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // A null that a request reads as the key left out: the member keeps its default.
  static bool reads_as_missing(const DecodeContext& ctx, const Field<T>& f, Handle n) {
    return ctx.nulls == Nulls::as_missing && f.presence == Presence::defaulted && !f.refuses_null &&
           ctx.in.kind(n) == Kind::Null;
  }

  static Status refuse_nul_path(const Field<T>& f, const T& out) {
    if (!f.names_path) return ok_status();
    const std::string* text = f.ops->text_with_nul(out);
    if (text == nullptr) return ok_status();
    if (f.nul_refusal.empty()) return AppError::invalid_params(std::string(kNulInPath));
    return AppError::invalid_params(f.nul_refusal_quotes_text ? f.nul_refusal + *text : f.nul_refusal);
  }

  bool may_be_left_off(const Field<T>& f) const {
    return f.presence == Presence::defaulted || f.added_later ||
           (f.presence == Presence::optional && positional_ == Positional::lenient);
  }

  Status decode_elements(DecodeContext& ctx, Handle n, T& out) const {
    const std::size_t len = ctx.in.size(n);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < len) {
        if (reads_as_missing(ctx, fields_[i], ctx.in.element(n, i))) continue;
        ctx.push(i);
        CORVANE_RETURN_IF_ERROR(fields_[i].ops->decode(ctx, ctx.in.element(n, i), out));
        ctx.pop();
        CORVANE_RETURN_IF_ERROR(refuse_nul_path(fields_[i], out));
      } else if (!may_be_left_off(fields_[i])) {
        return ctx.fail("invalid length " + std::to_string(i) + ", expected " + length_text_,
                        ctx.in.end_pos(n));
      }
    }
    if (len > fields_.size()) {
      if (ctx.in.reports_trailing_characters()) {
        return ctx.fail("trailing characters", ctx.in.start_pos(ctx.in.element(n, fields_.size())));
      }
      return ctx.fail("invalid length " + std::to_string(len) + ", expected fewer elements in array",
                      ctx.in.end_pos(n));
    }
    return ok_status();
  }

  std::string name_;
  std::vector<Field<T>> fields_;
  Positional positional_;
  std::string expected_;
  std::string length_text_;
  bool has_flatten_ = false;
  YamlShape shape_;
  std::vector<std::size_t> by_key_;  // field indices in the order of their keys
  bool sorted_from_value_ = false;   // flattened or repeated keys: sorted text via the value
};

template <class T>
const YamlShape* yaml_shape() {
  if constexpr (requires { Codec<T>::kReadsRecord; }) {
    return &T::record().yaml_shape();
  } else if constexpr (IsOptional<T>::value) {
    return yaml_shape<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    static const YamlShape shape{YamlShape::Form::sequence, {}, &yaml_shape<typename T::value_type>};
    return &shape;
  } else if constexpr (IsTextMap<T>::value) {
    static const YamlShape shape{YamlShape::Form::map, {}, &yaml_shape<typename T::mapped_type>};
    return &shape;
  } else {
    return nullptr;
  }
}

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
// The same for a text the parsed document takes over instead of copying (a large body).
template <class T>
Result<T> decode_json_owning(std::string text, std::string* error_path = nullptr) {
  return decode_read_json<T>(read_json_owning(std::move(text)), error_path);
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
