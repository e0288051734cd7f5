/*
 * Reads counts and flags that may arrive either as native JSON values or as text. The two decoders
 * switch on the kind of the JSON value and hand strings to the text helpers above them. They
 * differ in strictness: a count that does not read is an error at the value's position, while a
 * flag of an unexpected kind becomes absent.
 */
#include "feature/content/lenient.h"

#include <limits>

#include "infra/codec/ascii.h"
#include "infra/codec/unicode.h"

namespace feature::content {

infra::Result<std::uint32_t> parse_u32_text(std::string_view text) {
  std::string_view t = infra::codec::trim(text);
  if (t.empty()) return infra::AppError::invalid_params("cannot parse integer from empty string");
  // Only one sign is removed, so "+7" reads as 7, while "+", "++7" and "-7" all end as an invalid
  // digit.
  if (t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return infra::AppError::invalid_params("invalid digit found in string");
  std::uint64_t value = 0;
  // Digits are judged left to right, so the first fault met is the one reported.
  for (char c : t) {
    if (c < '0' || c > '9') return infra::AppError::invalid_params("invalid digit found in string");
    // The 64-bit sum cannot wrap, because the limit is tested after each digit: at most
    // 4,294,967,295 * 10 + 9 is ever formed. "4294967296" fails on its last digit, and
    // "99999999999x" is reported as too large since the limit is passed before the "x" is met.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return infra::AppError::invalid_params("number too large to fit in target type");
    }
  }
  return static_cast<std::uint32_t>(value);
}

bool flag_text_is_true(std::string_view text) {
  return infra::codec::equals_ignoring_case(text, "true");
}

bool is_filled(const std::optional<std::string>& text) {
  return text && !infra::codec::trim(*text).empty();
}

}  // namespace feature::content

namespace infra::codec {

Status Codec<feature::content::LenientU32>::decode(DecodeContext& ctx, Handle n,
                                                   feature::content::LenientU32& out) {
  const Kind k = ctx.in.kind(n);
  if (k == Kind::Unsigned && ctx.in.unsigned_value(n) <= std::numeric_limits<std::uint32_t>::max()) {
    out.value = static_cast<std::uint32_t>(ctx.in.unsigned_value(n));
    return ok_status();
  }
  // An integer may also be held as signed; the test for zero or more must precede the cast, or -1
  // would turn into 4,294,967,295.
  if (k == Kind::Signed && ctx.in.signed_value(n) >= 0 &&
      ctx.in.signed_value(n) <= std::numeric_limits<std::uint32_t>::max()) {
    out.value = static_cast<std::uint32_t>(ctx.in.signed_value(n));
    return ok_status();
  }
  if (k == Kind::String) {
    Result<std::uint32_t> parsed = feature::content::parse_u32_text(ctx.in.string_value(n));
    if (!parsed.ok()) return ctx.fail(parsed.error().message(), ctx.in.value_pos(n));
    out.value = *parsed;
    return ok_status();
  }
  // Integers out of range land here too: the number 4294967296 gets this message, but the string
  // "4294967296" gets the text parser's.
  return ctx.fail(std::string(kNoVariant), ctx.in.value_pos(n));
}

ordered_json Codec<feature::content::LenientU32>::schema(SchemaDefs&) {
  ordered_json out = ordered_json::object();
  out["anyOf"] = ordered_json::array({integer_schema(false, sizeof(std::uint32_t)), type_schema("string")});
  return out;
}

Status Codec<feature::content::LenientFlag>::decode(DecodeContext& ctx, Handle n,
                                                    feature::content::LenientFlag& out) {
  const Kind k = ctx.in.kind(n);
  if (k == Kind::Bool) {
    out.value = ctx.in.boolean(n);
  } else if (k == Kind::String) {
    out.value = feature::content::flag_text_is_true(ctx.in.string_value(n));
  } else {
    // Clearing the field keeps a value that was already in `out` from passing as the one read.
    out.value.reset();
  }
  return ok_status();
}

}  // namespace infra::codec
