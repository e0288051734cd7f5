#pragma once
// Enumerations written as fixed names: one table per enumeration gives its reader and writer.
//
//   inline constexpr std::array<std::pair<Color, std::string_view>, 2> kColors = {{
//       {Color::Red, "red"}, {Color::Blue, "blue"}}};
//   template <> struct Codec<Color> : VariantCodec<Color, kColors, "enum Color"> {};
//
// A name is matched exactly (case-sensitive); any other text fails with "unknown variant `x`,
// expected one of `red`, `blue`", and a value that is not a string with "invalid type: ...,
// expected enum Color".

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/quoted.h"
#include "infra/result.h"

namespace infra::codec {

template <class E, std::size_t N>
using VariantTable = std::array<std::pair<E, std::string_view>, N>;

// A string literal usable as a template argument.
template <std::size_t N>
struct FixedText {
  constexpr FixedText(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N]{};
};

template <class E, std::size_t N>
constexpr std::string_view variant_name(const VariantTable<E, N>& table, E value) {
  for (const auto& [v, name] : table) {
    if (v == value) return name;
  }
  return table[0].second;
}

template <class E, std::size_t N>
Result<E> variant_of(const VariantTable<E, N>& table, std::string_view text) {
  std::string expected;
  for (const auto& [v, name] : table) {
    if (name == text) return v;
    expected += expected.empty() ? "`" : ", `";
    expected += name;
    expected += '`';
  }
  return AppError::invalid_params("unknown variant `" + quoted_value(text) + "`, expected one of " +
                                  expected);
}

template <class E, const auto& Table, FixedText Expected>
struct VariantCodec {
  static std::string expected() { return std::string(Expected.view()); }
  static Status decode(DecodeContext& ctx, Handle n, E& out) {
    if (ctx.in.kind(n) != Kind::String) return ctx.invalid_type(n, Expected.view());
    Result<E> value = variant_of(Table, ctx.in.string_value(n));
    if (!value.ok()) return ctx.fail(value.error().message(), ctx.in.value_pos(n));
    out = *value;
    return ok_status();
  }
  template <class J>
  static J encode(E value) { return J(std::string(variant_name(Table, value))); }
  static nlohmann::ordered_json schema(SchemaDefs&) {
    nlohmann::ordered_json out = type_schema("string");
    nlohmann::ordered_json names = nlohmann::ordered_json::array();
    for (const auto& [v, name] : Table) names.push_back(name);
    out["enum"] = std::move(names);
    return out;
  }
};

}  // namespace infra::codec

namespace infra::codec {

// An enumeration whose stored texts may name no variant (records written by an older version
// or by hand). Such a value keeps its text: it reads, compares equal only to the same text,
// never to a variant, and writes back unchanged.
//
//   using AnyColor = OpenVariant<Color, kColors>;
//   template <> struct Codec<AnyColor> : OpenVariantCodec<AnyColor> {};
template <class E, const auto& Table>
class OpenVariant {
 public:
  using Enum = E;

  OpenVariant() : known_(Table[0].first) {}
  OpenVariant(E value) : known_(value) {}  // NOLINT: a variant is a value of the type

  // The variant the text names exactly, else the text kept as it is.
  static OpenVariant from_text(std::string_view text) {
    for (const auto& [v, name] : Table) {
      if (name == text) return OpenVariant(v);
    }
    OpenVariant out;
    out.known_.reset();
    out.other_ = std::string(text);
    return out;
  }

  // None for a text that names no variant.
  std::optional<E> known() const { return known_; }
  std::string_view text() const { return known_ ? variant_name(Table, *known_) : other_; }

  bool operator==(E value) const { return known_ == value; }
  bool operator==(const OpenVariant&) const = default;

 private:
  std::optional<E> known_;
  std::string other_;  // only when known_ is empty
};

// Reads any string (as OpenVariant::from_text) and writes the value's text.
template <class V>
struct OpenVariantCodec {
  static std::string expected() { return "a string"; }
  static Status decode(DecodeContext& ctx, Handle n, V& out) {
    auto t = ctx.in.text(n);
    if (!t) return ctx.invalid_type(n, "a string");
    out = V::from_text(*t);
    return ok_status();
  }
  template <class J>
  static J encode(const V& value) { return J(std::string(value.text())); }
  static nlohmann::ordered_json schema(SchemaDefs&) { return type_schema("string"); }
};

}  // namespace infra::codec
