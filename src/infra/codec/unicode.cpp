/*
 * Decodes, checks, measures and cuts UTF-8 text. Most functions walk the bytes through
 * decode_utf8, which moves the pointer on by at least one byte whatever it meets, so their loops
 * end on malformed input too. The byte-limit functions look only for continuation bytes (10xxxxxx)
 * near the cut. The trimming and cutting functions return views into the caller's bytes, which
 * must outlive them.
 */
#include "infra/codec/unicode.h"

#include <unicode/uchar.h>

namespace infra::codec {
namespace {

inline bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

}  // namespace

// Checks the length before indexing. A surrogate half comes back as it is, for the caller to pair,
// and the caller must also know whether the backslash at that place is itself escaped.
std::optional<char16_t> u_escape_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  char16_t unit = 0;
  for (char c : text.substr(at + 2, 4)) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    unit = static_cast<char16_t>(unit * 16 + digit);
  }
  return unit;
}

char32_t decode_utf8(const char*& p, const char* end) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const auto* e = reinterpret_cast<const unsigned char*>(end);
  const unsigned char b0 = s[0];
  if (b0 < 0x80) {
    ++p;
    return b0;
  }
  int need;
  // The tighter limits set below refuse, at the second byte, overlong forms, surrogates and values
  // past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  char32_t cp;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 A0 begins at U+0800, the first value that needs three bytes; ED 9F ends at U+D7FF, just
    // below the surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    // F0 90 begins at U+10000, the first value that needs four bytes; F4 8F ends at U+10FFFF, the
    // last scalar value.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, or one that begins no sequence, is passed over alone.
    ++p;
    return kInvalidScalar;
  }
  const unsigned char* q = s + 1;
  for (int i = 0; i < need; ++i, ++q) {
    const unsigned char l = i == 0 ? lo : 0x80;
    const unsigned char h = i == 0 ? hi : 0xBF;
    if (q >= e || !in(*q, l, h)) {
      // The byte that did not fit is not consumed, so it is decoded afresh: E2 82 41 gives one
      // invalid result for two bytes, then "A".
      p = reinterpret_cast<const char*>(q);
      return kInvalidScalar;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (*q & 0x3F);
  }
  p = reinterpret_cast<const char*>(q);
  return cp;
}

// Requires a scalar value; surrogates and kInvalidScalar are not checked for here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    if (decode_utf8(p, end) == kInvalidScalar) return false;
  }
  return true;
}

std::string from_utf8_lossy(std::string_view bytes) {
  std::string out;
  // A hint only: a single bad byte grows to the three of U+FFFD, so the result can be longer than
  // the input.
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const char* start = p;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      out += *start;
      continue;
    }
    if (decode_utf8(p, end) == kInvalidScalar) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(start, p);
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  // The marker for bad bytes is ruled out before the cast, which would turn it into -1, no code
  // point. Trimming thus stops at ill-formed bytes.
  return c != kInvalidScalar && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// kInvalidScalar lies above both ranges, which contains_control relies on to ignore ill-formed
// bytes.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool contains_control(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (is_control(decode_utf8(p, end))) return true;
  }
  return false;
}

std::string_view trim_start(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* start = p;
    if (!is_white_space(decode_utf8(p, end))) {
      // Decoding has already moved past the character to be kept, so step back to its start.
      p = start;
      break;
    }
  }
  return std::string_view(p, end - p);
}

std::string_view trim_end(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (end > begin) {
    // Step back to the lead byte of the last character (at most 3 continuation bytes).
    const char* start = end - 1;
    int back = 0;
    while (start > begin && back < 3 && (static_cast<unsigned char>(*start) & 0xC0) == 0x80) {
      --start;
      ++back;
    }
    const char* q = start;
    char32_t c = decode_utf8(q, end);
    // The decoded character must reach exactly to the end. For a space followed by a stray 0x80,
    // decoding stops after the space; without this test the stray byte would be trimmed along with
    // it.
    if (q != end || !is_white_space(c)) break;
    end = start;
  }
  return std::string_view(begin, end - begin);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    decode_utf8(p, end);
    ++n;
  }
  return n;
}

std::string_view truncate_chars(std::string_view text, std::size_t max_chars) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (std::size_t n = 0; n < max_chars && p < end; ++n) decode_utf8(p, end);
  return std::string_view(text.data(), p - text.data());
}

std::string_view truncate_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte dropped, and exists because the text is longer than max_bytes.
  // Cutting the two bytes C3 A9 at 1 meets A9, steps back to 0 and returns an empty view.
  std::size_t cut = max_bytes;
  // A boundary is any byte that is not a continuation byte.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::size_t complete_utf8_prefix(std::string_view bytes) {
  std::size_t n = bytes.size();
  std::size_t lead = n;
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) != 0x80) {
      lead = n - back;
      break;
    }
  }
  // No lead among the last three bytes: the input is empty, or its end is a whole four-byte
  // character or malformed, and nothing is held back.
  if (lead == n) return n;
  auto b = static_cast<unsigned char>(bytes[lead]);
  std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  // E2 82 at the end needs three bytes and has two, so the prefix stops before E2.
  return n - lead < need ? lead : n;
}

std::string_view tail_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Moves forward to a boundary, so the result may be shorter than max_bytes, even empty.
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return text.substr(start);
}

}  // namespace infra::codec
