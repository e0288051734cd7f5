#pragma once
// A record's field descriptors: what each field is (key, presence, how an absent value is
// written, the rules it adds), the declaration helpers that make one of a member
// (`required`, `defaulted`, `optional`, `flatten`, `path_field`, ...), and the writers of a
// member's value as compact or pretty text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/record_fwd.h"
#include "infra/codec/yaml_reader.h"
#include "infra/result.h"

namespace infra::codec {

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
  // A field whose values are credentials (see values_unquoted).
  bool values_unquoted = false;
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

// `field` holds credentials (header values, say): a value there, or anywhere below it, that is
// of the wrong type is named by its type alone in the message ("invalid type: string, expected
// a map"), never quoted.
template <class T>
Field<T> values_unquoted(Field<T> field) {
  field.values_unquoted = true;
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
// values (a command's result, or its text already written) are written here; every other type
// through its Codec's value.
template <class M>
void append_value_text(std::string& out, const M& v, KeyOrder order = KeyOrder::declared) {
  if constexpr (std::is_same_v<M, json>) {
    append_compact(out, v);
  } else if constexpr (std::is_same_v<M, JsonText>) {
    out += v.text;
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

}  // namespace infra::codec
