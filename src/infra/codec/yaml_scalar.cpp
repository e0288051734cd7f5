/*
 * Resolves plain YAML scalars to typed values, and writes text and floats back as YAML. The two
 * directions have to agree: text goes out unquoted only if resolve_plain_scalar would give it no
 * null, bool or number kind, so a new form accepted there needs a matching refusal in plain_ok. A
 * writer first runs scan_yaml_text, then passes the flags with the same string to yaml_literal_ok
 * or append_yaml_text. The latter tries plain, then single quotes, then double quotes. No state is
 * kept between calls.
 */
#include "infra/codec/yaml_scalar.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "infra/codec/ascii.h"
#include "infra/codec/number.h"
#include "infra/codec/unicode.h"

namespace infra::codec {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (s == w) return true;
  }
  return false;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool looks_like_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    // A lone "." or "-." has no digit on either side, while "1." and ".5" both pass.
    if (int_digits == 0 && frac_digits == 0) return false;
  } else if (int_digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Leftover characters refuse the whole scalar, so "1.2.3" is not a number.
  return i == s.size();
}

// Broader than resolve_plain_scalar: "No" is text to this reader, but a YAML 1.1 reader would take
// it for a boolean, so it gets quoted.
bool yaml_1_1_word(std::string_view s) {
  return one_of(ascii_lowercase(s), {"yes", "no", "on", "off", "true", "false", "null", "~", "<<", "="});
}

// Characters that YAML readers take as line breaks or that no reader should meet raw.
bool needs_escape(char32_t c) {
  // Tab and newline are let through because scan_yaml_text flags them separately. An invalid
  // sequence counts, so it sets escapes as well as clearing valid.
  return c == kInvalidScalar || (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) ||
         c == 0x2028 || c == 0x2029 || c == 0xFEFF;
}

bool plain_ok(std::string_view s, const YamlTextScan& t) {
  if (s.empty() || !t.valid || t.escapes || t.newline || t.tab) return false;
  const char first = s.front();
  // These are indicators at the start of a scalar. Refusing "-" also covers negative numbers and
  // "-.inf".
  if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(first) != std::string_view::npos) return false;
  // Anything that begins like a number, a date or a special float is quoted.
  if (is_digit(first) || first == '+' || first == '.') return false;
  // A reader would trim a trailing space and take a trailing colon for a mapping key.
  if (s.back() == ' ' || s.back() == ':') return false;
  // ": " would split the text into key and value, and " #" would start a comment; "a:b" and "a#b"
  // stay plain.
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  if (yaml_1_1_word(s)) return false;
  return true;
}

}  // namespace

// Tries the forms in order: null, bool, hex or octal, decimal integer, special float, float.
// Matching is case-sensitive, so "nULL" keeps the default kind, as does whatever matches no form.
YamlScalar resolve_plain_scalar(std::string_view s) {
  YamlScalar n;
  if (one_of(s, {"", "~", "null", "Null", "NULL"})) {
    n.kind = Kind::Null;
    return n;
  }
  if (one_of(s, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
    n.kind = Kind::Bool;
    n.number.b = s[0] == 't' || s[0] == 'T';
    return n;
  }
  // The size check keeps a bare "0x" out: parsing no digits would also stop at the end of the
  // text, and the error branch would make it infinity.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'o')) {
    const int base = s[1] == 'x' ? 16 : 8;
    std::uint64_t u = 0;
    auto r = std::from_chars(s.data() + 2, s.data() + s.size(), u, base);
    // Only a parse that used up all the text counts: "0x1F" gives 31 and "0o17" gives 15, while
    // "0xZZ" falls through. Digits beyond 64 bits are still consumed, with an error, and become
    // infinity.
    if (r.ptr == s.data() + s.size()) {
      if (r.ec == std::errc()) {
        n.kind = Kind::Unsigned;
        n.number.u = u;
      } else {
        n.kind = Kind::Float;
        n.number.f = std::numeric_limits<double>::infinity();
      }
      return n;
    }
  }
  {
    std::size_t i = 0;
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
    if (i < s.size() && s.find_first_not_of("0123456789", i) == std::string_view::npos) {
      std::uint64_t u = 0;
      auto r = std::from_chars(s.data() + i, s.data() + s.size(), u);
      if (r.ec == std::errc()) {
        // "-0" is Unsigned 0, so Signed is left for values below zero.
        if (!negative || u == 0) {
          n.kind = Kind::Unsigned;
          n.number.u = u;
          return n;
        }
        // The limit is 2^63, the magnitude of the smallest int64. Negating in unsigned arithmetic
        // avoids signed overflow there; for "-5", 0 - 5 wraps to 2^64 - 5, which converts to -5.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          n.kind = Kind::Signed;
          n.number.i = static_cast<std::int64_t>(0 - u);
          return n;
        }
      }
      n.kind = Kind::Float;  // beyond 64 bits
      n.number.f = parse_decimal(s);
      return n;
    }
  }
  if (one_of(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    n.kind = Kind::Float;
    n.number.f = std::numeric_limits<double>::infinity();
    return n;
  }
  if (one_of(s, {"-.inf", "-.Inf", "-.INF"})) {
    n.kind = Kind::Float;
    n.number.f = -std::numeric_limits<double>::infinity();
    return n;
  }
  if (one_of(s, {".nan", ".NaN", ".NAN"})) {
    n.kind = Kind::Float;
    n.number.f = std::numeric_limits<double>::quiet_NaN();
    return n;
  }
  if (looks_like_float(s)) {
    n.kind = Kind::Float;
    n.number.f = parse_decimal(s);
    return n;
  }
  return n;
}

// One pass collects every flag the writers choose by; decode_utf8 moves p forward.
YamlTextScan scan_yaml_text(std::string_view s) {
  YamlTextScan t;
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char32_t c = decode_utf8(p, end);
    if (c == kInvalidScalar) t.valid = false;
    if (c == '\n') t.newline = true;
    if (c == '\t') t.tab = true;
    if (needs_escape(c)) t.escapes = true;
  }
  return t;
}

void append_yaml_double_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* start = p;
    const char32_t c = decode_utf8(p, end);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      case 0xFEFF: out += "\\uFEFF"; continue;
      // Invalid input is written as U+FFFD, so the original bytes are lost.
      case kInvalidScalar: out += "\xEF\xBF\xBD"; continue;
      default:
        if (needs_escape(c)) {
          // Two hex digits are enough: the larger characters that need escaping have cases above,
          // leaving at most 0x9F.
          out += "\\x";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out.append(start, p);
        }
    }
  }
  out += '"';
}

// Tells whether s can stand as a literal block. A newline in t means s is not empty, which front()
// relies on. Leading blanks or line breaks are refused because a block's indentation is detected
// from its first non-empty line.
bool yaml_literal_ok(std::string_view s, const YamlTextScan& t) {
  if (!t.newline || !t.valid || t.escapes) return false;
  if (s.front() == ' ' || s.front() == '\t' || s.front() == '\n') return false;
  return true;
}

void append_yaml_text(std::string& out, std::string_view s, const YamlTextScan& t) {
  if (plain_ok(s, t)) {
    // Text with a newline skips single quotes, where line folding would change it. Within them
    // only the quote needs doubling: it's becomes 'it''s'.
    out += s;
  } else if (t.valid && !t.escapes && !t.newline) {
    out += '\'';
    for (char c : s) {
      if (c == '\'') out += '\'';
      out += c;
    }
    out += '\'';
  } else {
    append_yaml_double_quoted(out, s);
  }
}

void append_yaml_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += ".nan";
    return;
  }
  if (std::isinf(d)) {
    out += d < 0 ? "-.inf" : ".inf";
    return;
  }
  std::string t = format_f64(d);
  const std::size_t e = t.find('e');
  if (e != std::string::npos) {
    std::string mantissa = t.substr(0, e);
    std::string exponent = t.substr(e + 1);
    // YAML 1.1 readers want a dot in the mantissa and a sign on the exponent to see a float, so
    // "1e20" becomes "1.0e+20".
    if (mantissa.find('.') == std::string::npos) mantissa += ".0";
    if (exponent[0] != '-') exponent = "+" + exponent;
    t = mantissa + "e" + exponent;
  }
  out += t;
}

}  // namespace infra::codec
