#pragma once
// How each field type of a record reads, writes and describes itself: a Codec<T> per type
// (texts, booleans, range-checked integers, floats, free values, optionals, sequences, maps of
// free keys and records), and the traits the field descriptors ask of a member's type.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/json_text.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/number.h"
#include "infra/codec/record_fwd.h"
#include "infra/codec/yaml_reader.h"
#include "infra/result.h"

namespace infra::codec {

// Codecs: how each field type reads and writes. Codec<T>::expected() is the "expected" text,
// Codec<T>::schema() the JSON Schema of its values.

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

template <>
struct Codec<JsonText> {
  static std::string expected() { return Codec<json>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, JsonText& out) {
    auto v = ctx.in.to_json(n);
    if (!v.ok()) return std::move(v).error();
    out.text = to_compact(*v);
    return ok_status();
  }
  template <class J>
  static J encode(const JsonText& v) {
    auto parsed = parse_json(v.text);
    return parsed.ok() ? J(*parsed) : J();
  }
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

// What a YAML reader must build to decode a T (see YamlShape): a record's own keys, the
// elements of a sequence or map, and everything of any other type (a free value, a type with a
// codec of its own).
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

}  // namespace infra::codec
