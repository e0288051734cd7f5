#pragma once
// Parameter fields that a workflow fills in as text, read leniently by the content commands.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::content {

// A count: a JSON integer from 0 to 4,294,967,295, or a string holding one (white space around
// it and one leading "+" allowed).
struct LenientU32 {
  std::uint32_t value = 0;
};

// A flag: a JSON boolean, or a string that is true exactly when it equals "true" ignoring ASCII
// case (untrimmed). Null and any other value read as absent; reading never fails.
struct LenientFlag {
  std::optional<bool> value;
  bool is_true() const { return value.value_or(false); }
};

// The string form of a count, with the integer reader's messages: "cannot parse integer from
// empty string", "invalid digit found in string", "number too large to fit in target type".
infra::Result<std::uint32_t> parse_u32_text(std::string_view text);

// The flag a text stands for.
bool flag_text_is_true(std::string_view text);

// An optional text that counts as given: present and not blank after trimming.
bool is_filled(const std::optional<std::string>& text);

}  // namespace feature::content

namespace infra::codec {

template <>
struct Codec<feature::content::LenientU32> {
  static constexpr std::string_view kNoVariant =
      "data did not match any variant of untagged enum U32OrString";
  static std::string expected() { return "U32OrString"; }
  static Status decode(DecodeContext& ctx, Handle n, feature::content::LenientU32& out);
  template <class J>
  static J encode(const feature::content::LenientU32& v) { return J(v.value); }
  static ordered_json schema(SchemaDefs&);  // the integer or a string
};

template <>
struct Codec<feature::content::LenientFlag> {
  static std::string expected() { return "BoolOrString"; }
  static Status decode(DecodeContext& ctx, Handle n, feature::content::LenientFlag& out);
  template <class J>
  static J encode(const feature::content::LenientFlag& v) {
    return v.value ? J(*v.value) : J(nullptr);
  }
  static ordered_json schema(SchemaDefs&) { return ordered_json::object(); }  // every value reads
};

}  // namespace infra::codec
