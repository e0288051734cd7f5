/*
 * Gives the record decoder its access to JSON trees and words its failures. ValueInput walks the
 * object's own map, while DocumentInput takes members and positions from the tables the parser
 * filled. A failure goes through DecodeContext, which has describe name the value, adds the field
 * path where the input asks for it, and appends what the input's locate returns.
 */
#include "infra/codec/input.h"

#include "infra/codec/number.h"
#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"

namespace infra::codec {
namespace {

// A text as the "invalid type" message quotes it: in double quotes, with escapes for quotes,
// backslashes and control characters.
std::string quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  const std::string clean = from_utf8_lossy(text);
  const char* p = clean.data();
  const char* end = p + clean.size();
  while (p < end) {
    const char* start = p;
    // Moves p past the character, so start to p are its bytes, which the default case copies
    // unchanged.
    const char32_t c = decode_utf8(p, end);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_control(c)) {
          out += "\\u{";
          bool lead = true;
          for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned d = (c >> shift) & 0xF;
            if (d == 0 && lead && shift > 0) continue;
            lead = false;
            out += kHex[d];
          }
          out += '}';
        } else {
          out.append(start, p);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

// --- ValueInput ---------------------------------------------------------------------------------

Status ValueInput::for_each_member(Handle n, FunctionRef<Status(const MemberRef&)> fn) const {
  for (const auto& [key, value] : node(n).get_ref<const json::object_t&>()) {
    MemberRef m;
    m.key = key;
    m.value = &value;
    CORVANE_RETURN_IF_ERROR(fn(m));
  }
  return ok_status();
}

Result<json> ValueInput::to_json(Handle n) const { return node(n); }

// --- DocumentInput ------------------------------------------------------------------------------

Status DocumentInput::for_each_member(Handle n, FunctionRef<Status(const MemberRef&)> fn) const {
  // A repeated key comes once for each time it was written: {"a":1,"a":2} calls fn with 1, then
  // with 2.
  for (const auto& member : doc_.members(node(n))) {
    MemberRef m;
    m.key = member.key;
    m.value = member.value;
    m.key_pos = member.key_end;
    CORVANE_RETURN_IF_ERROR(fn(m));
  }
  return ok_status();
}

// A scalar is located at its last byte, a container at its opening bracket.
std::uint64_t DocumentInput::value_pos(Handle n) const {
  const auto* s = doc_.span(node(n));
  if (s == nullptr) return kNoPos;
  const json& v = node(n);
  return v.is_object() || v.is_array() ? s->start : s->end;
}

std::uint64_t DocumentInput::start_pos(Handle n) const {
  const auto* s = doc_.span(node(n));
  return s == nullptr ? kNoPos : s->start;
}

std::uint64_t DocumentInput::end_pos(Handle n) const {
  const auto* s = doc_.span(node(n));
  // The end is inclusive: the offset of the value's last byte.
  return s == nullptr ? kNoPos : s->end;
}

std::string DocumentInput::locate(std::uint64_t pos) const {
  // Without this test position() would clamp kNoPos to the end of the text and report a place that
  // has nothing to do with the value.
  if (pos == kNoPos) return {};
  return doc_.at("", static_cast<std::size_t>(pos));
}

// --- messages -----------------------------------------------------------------------------------

std::string describe(const Input& in, Handle n, bool quoted) {
  switch (in.kind(n)) {
    case Kind::Null: return "null";
    case Kind::Bool:
      if (!quoted) return "boolean";
      return in.boolean(n) ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      if (!quoted) return "integer";
      return "integer `" + std::to_string(in.unsigned_value(n)) + "`";
    case Kind::Signed:
      if (!quoted) return "integer";
      return "integer `" + std::to_string(in.signed_value(n)) + "`";
    case Kind::Float:
      if (!quoted) return "floating point";
      return "floating point `" + format_f64(in.float_value(n)) + "`";
    case Kind::String:
      if (!quoted) return "string";
      return "string " + quote(quoted_value(in.string_value(n)));
    case Kind::Sequence: return "sequence";
    case Kind::Mapping: return "map";
  }
  return "null";
}

std::string DecodeContext::path_text() const {
  std::string out;
  for (const auto& s : path_) {
    if (s.is_index) {
      out += '[';
      out += std::to_string(s.index);
      out += ']';
    } else {
      // A dot goes only before a key that follows something: "steps", then "[0]", then ".id".
      if (!out.empty()) out += '.';
      out += s.key;
    }
  }
  return out;
}

Status DecodeContext::fail(std::string message, std::uint64_t pos) {
  // The codecs return on an error before they pop, so path_ still leads to the offending field
  // here. The path is kept even when the message leaves it out.
  error_path_ = path_text();
  std::string text;
  if (in.prefixes_path() && !error_path_.empty()) {
    text = error_path_ + ": ";
  }
  text += message;
  text += in.locate(pos);
  return AppError::invalid_params(std::move(text));
}

Status DecodeContext::invalid_type(Handle n, std::string_view expected) {
  return fail("invalid type: " + describe(in, n, unquoted_ == 0) + ", expected " + std::string(expected),
              in.value_pos(n));
}

// For a value of a fitting kind that the type can't hold, such as 300 for a u8.
Status DecodeContext::invalid_value(Handle n, std::string_view expected) {
  return fail("invalid value: " + describe(in, n, unquoted_ == 0) + ", expected " + std::string(expected),
              in.value_pos(n));
}

}  // namespace infra::codec
