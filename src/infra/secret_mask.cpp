#include "infra/secret_mask.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "infra/codec/ascii.h"
#include "infra/codec/unicode.h"
#include "infra/url/url.h"

namespace infra {
namespace {

// Where the user and the password of a URL's userinfo stand in its text.
struct Userinfo {
  std::string_view user;
  std::size_t password_at = 0;
  std::size_t password_size = 0;
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The userinfo as URL parsers read it: the authority follows the scheme's ":" and its
// slashes and ends at the first "/", "\", "?" or "#"; the userinfo ends at its last "@" and
// the password begins after the userinfo's first ":".
std::optional<Userinfo> userinfo_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    return std::nullopt;
  }
  std::size_t start = colon + 1;
  while (start < url.size() && (url[start] == '/' || url[start] == '\\')) ++start;
  std::string_view authority = url.substr(start);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view userinfo = authority.substr(0, at);
  const std::size_t split = userinfo.find(':');
  if (split == std::string_view::npos || split + 1 == userinfo.size()) return std::nullopt;
  return Userinfo{userinfo.substr(0, split), start + split + 1, at - split - 1};
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Standard base64 with its padding, in `alphabet`.
std::string base64(std::string_view bytes, const char* alphabet = kBase64) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? alphabet[(group >> (18 - 6 * j)) & 0x3f] : '=';
    }
  }
  return out;
}

// The bytes of standard base64 text (padding optional); none for anything else.
std::optional<std::string> unbase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t group = 0;
  int bits = 0;
  for (char c : text) {
    const char* at = std::find(kBase64, kBase64 + 64, c);
    if (at == kBase64 + 64) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(at - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xff);
    }
  }
  return out;
}

// The headers whose value is "<scheme> <credentials>": a peer that quotes the token alone
// must not show it either.
bool is_credentials_header(std::string_view name) {
  return codec::equals_ignoring_case(name, "Authorization") ||
         codec::equals_ignoring_case(name, "Proxy-Authorization");
}

// --- reading a quote --------------------------------------------------------------------------
// A peer's text is read byte by byte, where an escape of JSON (\n, \/, \u0041, a surrogate
// pair), of a URL (%41) or of HTML (&amp;, &#65;, &#x41;) stands for the bytes it writes, and
// up to kBreaksBetween line breaks (raw or escaped) between two bytes of a credential are read
// past, as a peer that wraps its lines puts them.

constexpr std::size_t kBreaksBetween = 2;
// The longest escape read: "&#x10FFFF;", "&#1114111;". Hex digits of an HTML entity stop at six,
// decimal ones at seven.
constexpr std::size_t kLongestEscape = 10;
// base64 text that stands for a credential between the bytes around it is looked for only
// from this length: a shorter run of base64 characters turns up by chance in long base64 data
// (an image in a tool's answer).
constexpr std::size_t kShortestBase64 = 12;

// The bytes one escape stands for, and its length in the text.
struct Unit {
  std::array<char, 4> bytes;  // the first `size` of them
  std::size_t size = 0;
  std::size_t length = 0;
};

enum class Escape : std::uint8_t {
  none,  // no escape begins here
  unit,  // one does, read into the Unit
  cut,   // the text ends where one could still be going on
};

bool is_escape_start(char c) { return c == '\\' || c == '%' || c == '&'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void put_scalar(Unit& unit, char32_t scalar) {
  std::string bytes;
  codec::append_utf8(bytes, scalar);
  unit.size = bytes.size();
  std::copy(bytes.begin(), bytes.end(), unit.bytes.begin());
}

void put_byte(Unit& unit, char byte) {
  unit.bytes[0] = byte;
  unit.size = 1;
}

// The code unit of "\uXXXX" at text[at] (at the backslash).
Escape u_escape(std::string_view text, std::size_t at, char32_t& unit) {
  unit = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    if (at + i >= text.size()) return Escape::cut;
    const char c = text[at + i];
    if (i == 0 ? c != '\\' : i == 1 ? c != 'u' : hex_value(c) < 0) return Escape::none;
    if (i >= 2) unit = (unit << 4) | static_cast<char32_t>(hex_value(c));
  }
  return Escape::unit;
}

Escape json_escape(std::string_view text, std::size_t at, Unit& unit) {
  if (at + 1 >= text.size()) return Escape::cut;
  unit.length = 2;
  switch (text[at + 1]) {
    case '"': put_byte(unit, '"'); return Escape::unit;
    case '\\': put_byte(unit, '\\'); return Escape::unit;
    case '/': put_byte(unit, '/'); return Escape::unit;
    case 'b': put_byte(unit, '\b'); return Escape::unit;
    case 'f': put_byte(unit, '\f'); return Escape::unit;
    case 'n': put_byte(unit, '\n'); return Escape::unit;
    case 'r': put_byte(unit, '\r'); return Escape::unit;
    case 't': put_byte(unit, '\t'); return Escape::unit;
    case 'u': break;
    default: return Escape::none;
  }
  char32_t first = 0;
  if (Escape e = u_escape(text, at, first); e != Escape::unit) return e;
  unit.length = 6;
  if (codec::is_trailing_surrogate(first)) return Escape::none;
  if (!codec::is_leading_surrogate(first)) {
    put_scalar(unit, first);
    return Escape::unit;
  }
  char32_t second = 0;
  if (Escape e = u_escape(text, at + 6, second); e != Escape::unit) return e;
  if (!codec::is_trailing_surrogate(second)) return Escape::none;
  unit.length = 12;
  put_scalar(unit, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return Escape::unit;
}

Escape percent_escape(std::string_view text, std::size_t at, Unit& unit) {
  for (std::size_t i = 1; i < 3; ++i) {
    if (at + i >= text.size()) return Escape::cut;
    if (hex_value(text[at + i]) < 0) return Escape::none;
  }
  put_byte(unit, static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2])));
  unit.length = 3;
  return Escape::unit;
}

// The named entities of HTML that stand for ASCII characters a credential may hold.
struct NamedEntity {
  std::string_view name;
  char byte;
};
constexpr NamedEntity kNamedEntities[] = {
    {"amp", '&'},    {"AMP", '&'},    {"lt", '<'},     {"LT", '<'},      {"gt", '>'},      {"GT", '>'},
    {"quot", '"'},   {"QUOT", '"'},   {"apos", '\''},  {"sol", '/'},     {"bsol", '\\'},   {"plus", '+'},
    {"equals", '='}, {"colon", ':'},  {"semi", ';'},   {"comma", ','},   {"period", '.'},  {"excl", '!'},
    {"quest", '?'},  {"num", '#'},    {"percnt", '%'}, {"dollar", '$'},  {"lpar", '('},    {"rpar", ')'},
    {"ast", '*'},    {"lowbar", '_'}, {"commat", '@'}, {"lsqb", '['},    {"rsqb", ']'},    {"lcub", '{'},
    {"rcub", '}'},   {"verbar", '|'}, {"grave", '`'},  {"Hat", '^'},     {"Tab", '\t'},    {"NewLine", '\n'},
};

Escape html_escape(std::string_view text, std::size_t at, Unit& unit) {
  std::size_t i = at + 1;
  if (i >= text.size()) return Escape::cut;
  if (text[i] == '#') {
    ++i;
    if (i >= text.size()) return Escape::cut;
    const bool hex = text[i] == 'x' || text[i] == 'X';
    if (hex) ++i;
    const std::size_t longest = hex ? 6 : 7;
    char32_t scalar = 0;
    std::size_t digits = 0;
    for (;; ++i, ++digits) {
      if (i >= text.size()) return Escape::cut;
      const int digit = hex ? hex_value(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
      if (digit < 0) break;
      if (digits == longest) return Escape::none;
      scalar = scalar * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (digits == 0 || text[i] != ';' || scalar == 0 || scalar > 0x10FFFF ||
        codec::is_leading_surrogate(scalar) || codec::is_trailing_surrogate(scalar)) {
      return Escape::none;
    }
    put_scalar(unit, scalar);
    unit.length = i + 1 - at;
    return Escape::unit;
  }
  const std::size_t name_at = i;
  while (i < text.size() && i - name_at < 8 &&
         ((text[i] >= 'a' && text[i] <= 'z') || (text[i] >= 'A' && text[i] <= 'Z'))) {
    ++i;
  }
  if (i >= text.size()) return Escape::cut;
  if (text[i] != ';') return Escape::none;
  const std::string_view name = text.substr(name_at, i - name_at);
  for (const NamedEntity& entity : kNamedEntities) {
    if (entity.name != name) continue;
    put_byte(unit, entity.byte);
    unit.length = i + 1 - at;
    return Escape::unit;
  }
  return Escape::none;
}

// The escape that begins at text[at], if any.
Escape escape_at(std::string_view text, std::size_t at, Unit& unit) {
  switch (text[at]) {
    case '\\': return json_escape(text, at, unit);
    case '%': return percent_escape(text, at, unit);
    case '&': return html_escape(text, at, unit);
    default: return Escape::none;
  }
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }


// Where the text goes on past a line break at `at` (raw or escaped); `at` when none is there.
std::size_t past_line_break(std::string_view text, std::size_t at) {
  if (is_line_break(text[at])) return at + 1;
  Unit unit;
  if (is_escape_start(text[at]) && escape_at(text, at, unit) == Escape::unit && unit.size == 1 &&
      is_line_break(unit.bytes[0])) {
    return at + unit.length;
  }
  return at;
}

enum class Reading : std::uint8_t { none, whole, partial };

// Of two readings of one text, the one to go by: a whole one, else one the text's end cut.
Reading better(Reading a, Reading b) {
  if (a == Reading::whole || b == Reading::whole) return Reading::whole;
  return a == Reading::partial || b == Reading::partial ? Reading::partial : Reading::none;
}

// Whether the text from `at` reads as form[i..]: whole (its end in `end`), partial (the text
// ends first, or inside an escape that could go on with it) or none. Where two readings fit (the
// "%" of "%25" read raw or as the escape, for a form holding "%25"; a "\n" as a line break passed
// over or as the form's own backslash), both are tried, within `budget` tries in all, the form's
// bytes as they stand first; past the budget only those, so a credential quoted as sent is always
// read. With `breaks` false, no line break is passed over before form[i].
Reading read_form(std::string_view text, std::size_t at, std::string_view form, std::size_t i, int& budget,
                  std::size_t& end, bool breaks = true) {
  while (true) {
    if (i == form.size()) {
      end = at;
      return Reading::whole;
    }
    if (breaks && i > 0 && !is_line_break(form[i])) {
      std::size_t past = at;
      for (std::size_t n = 0; n < kBreaksBetween && past < text.size(); ++n) {
        const std::size_t next = past_line_break(text, past);
        if (next == past) break;
        past = next;
      }
      if (past != at) {
        // The text as it stands, then the breaks passed over.
        if (at < text.size() && text[at] == form[i] && --budget >= 0) {
          const Reading as_sent = read_form(text, at, form, i, budget, end, false);
          if (as_sent == Reading::whole) return as_sent;
          std::size_t past_end = 0;
          const Reading past_breaks = read_form(text, past, form, i, budget, past_end, false);
          if (past_breaks == Reading::whole) end = past_end;
          return better(past_breaks, as_sent);
        }
        if (at >= text.size() || text[at] != form[i]) at = past;
      }
    }
    breaks = true;
    if (at == text.size()) return Reading::partial;
    const bool raw = text[at] == form[i];
    Unit unit;
    const Escape escape = is_escape_start(text[at]) ? escape_at(text, at, unit) : Escape::none;
    const bool escaped = escape == Escape::unit && unit.size <= form.size() - i &&
                         std::equal(unit.bytes.begin(), unit.bytes.begin() + static_cast<std::ptrdiff_t>(unit.size),
                                    form.begin() + static_cast<std::ptrdiff_t>(i));
    if (escaped && raw && --budget >= 0) {
      const Reading as_sent = read_form(text, at + 1, form, i + 1, budget, end);
      if (as_sent == Reading::whole) return as_sent;
      std::size_t escape_end = 0;
      const Reading as_escape = read_form(text, at + unit.length, form, i + unit.size, budget, escape_end);
      if (as_escape == Reading::whole) end = escape_end;
      return better(as_escape, as_sent);
    }
    if (raw) {
      ++at;
      ++i;
    } else if (escaped) {
      at += unit.length;
      i += unit.size;
    } else {
      return escape == Escape::cut ? Reading::partial : Reading::none;
    }
  }
}

// Tries per place a form may begin there.
constexpr int kTriesPerPlace = 64;

// The bytes that begin an escape or are a line break.
constexpr unsigned char kSpecialBytes[] = {'\\', '%', '&', '\n', '\r'};

// Where a pair of bytes stands in SecretMask::looked_at_: as the processor reads two bytes at once.
constexpr std::size_t pair_index(unsigned first, unsigned second) { return first | (second << 8); }

}  // namespace

SecretMask::SecretMask() {
  for (unsigned char c : kSpecialBytes) kinds_[c] = kSpecial;
}

void SecretMask::add_form(std::string form, std::size_t shortest) {
  if (form.size() < shortest) return;
  if (std::find(forms_.begin(), forms_.end(), form) != forms_.end()) return;
  if (looked_at_.empty()) {
    // A place at a byte that begins an escape or is a line break is read whole.
    looked_at_.assign(256 * 256, 0);
    for (unsigned char c : kSpecialBytes) {
      for (unsigned next = 0; next < 256; ++next) looked_at_[pair_index(c, next)] = 1;
    }
  }
  // Its widest quote: each byte as the longest escape, the most line breaks between two.
  longest_ = std::max(longest_, form.size() * kLongestEscape + (form.size() - 1) * kBreaksBetween * kLongestEscape);
  const auto index = static_cast<std::uint16_t>(forms_.size());
  const auto first = static_cast<unsigned char>(form[0]);
  by_first_[first].push_back(index);
  kinds_[first] |= kBeginsForm;
  // Where it begins: its first two bytes, or its first before one that may begin an escape or
  // a line break.
  looked_at_[pair_index(first, static_cast<unsigned char>(form[1]))] = 1;
  for (unsigned char c : kSpecialBytes) looked_at_[pair_index(first, c)] = 1;
  forms_.push_back(std::move(form));
}

void SecretMask::add(std::string_view secret) {
  if (secret.size() < kShortestMasked) return;
  add_form(std::string(secret), kShortestMasked);
  std::string url_safe = base64(secret, kBase64Url);
  url_safe.erase(url_safe.find_last_not_of('=') + 1);
  add_form(base64(secret), kShortestMasked);
  add_form(std::move(url_safe), kShortestMasked);
  // base64 of a text the credential stands in: at each of the three places a group of three
  // bytes may put it, the characters that hold none of the text around it.
  for (std::size_t before = 0; before < 3; ++before) {
    const std::string text = base64(std::string(before, '\0') + std::string(secret));
    const std::size_t front = before == 0 ? 0 : before + 1;
    const std::size_t left = (before + secret.size()) % 3;
    const std::size_t back = left == 0 ? 0 : left == 1 ? 3 : 2;
    add_form(text.substr(front, text.size() - front - back), kShortestBase64);
  }
}

void SecretMask::add_header(std::string_view name, std::string_view value) {
  const std::size_t gap = value.find_first_of(" \t");
  const std::string_view credentials =
      is_credentials_header(name) && gap != std::string_view::npos && gap != 0
          ? codec::trim_blanks(value.substr(gap))
          : std::string_view();
  if (!credentials.empty()) {
    add(credentials);
    if (codec::equals_ignoring_case(value.substr(0, gap), "Basic")) {
      if (std::optional<std::string> decoded = unbase64(credentials)) {
        if (const std::size_t colon = decoded->find(':'); colon != std::string::npos) {
          add(std::string_view(*decoded).substr(colon + 1));
        }
        add(*decoded);
      }
    }
  }
  add(value);
}

void SecretMask::add_url(std::string_view url) {
  const std::optional<Userinfo> info = userinfo_of(url);
  if (!info) return;
  const std::string_view password = url.substr(info->password_at, info->password_size);
  const std::string decoded = url::percent_decode(password);
  add(decoded);
  add(password);
  // What the HTTP client sends for them.
  const std::string user_password = url::percent_decode(info->user) + ":" + decoded;
  add(user_password);
  add_header("Authorization", "Basic " + base64(user_password));
}

template <bool stop_at_partial, class Found>
std::size_t SecretMask::scan(std::string_view text, Found&& found) const {
  if (forms_.empty()) return text.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const unsigned c = bytes[at];
    // Most places hold two bytes that begin no form together: passed over on the pair alone.
    if (at + 1 < text.size() ? looked_at_[pair_index(c, bytes[at + 1])] == 0 : kinds_[c] == 0) continue;
    const std::uint8_t kind = kinds_[c];
    Unit unit;
    const bool escape = is_escape_start(text[at]) && escape_at(text, at, unit) == Escape::unit;
    const auto* raw = &by_first_[c];
    const auto* escaped = escape && static_cast<unsigned char>(unit.bytes[0]) != c
                              ? &by_first_[static_cast<unsigned char>(unit.bytes[0])]
                              : nullptr;
    if (raw->empty() && (escaped == nullptr || escaped->empty())) {
      if constexpr (stop_at_partial) {
        if (is_escape_start(text[at]) && escape_at(text, at, unit) == Escape::cut) return at;
      }
      continue;
    }
    std::size_t longest_end = std::string_view::npos;
    bool partial = false;
    // After a plain byte, a form read raw goes on with the next byte as it stands or with what
    // an escape there stands for (-1: with anything, as after a line break).
    int second = -1;
    if ((kind & kSpecial) == 0 && at + 1 < text.size()) {
      const unsigned char next = bytes[at + 1];
      Unit escape_next;
      if ((kinds_[next] & kSpecial) == 0) {
        second = next;
      } else if (!is_line_break(static_cast<char>(next))) {
        const Escape e = escape_at(text, at + 1, escape_next);
        if (e == Escape::none) {
          second = next;
        } else if (e == Escape::unit && !is_line_break(escape_next.bytes[0])) {
          second = static_cast<unsigned char>(escape_next.bytes[0]);
        }
      }
    }
    for (const auto* candidates : {raw, escaped}) {
      if (candidates == nullptr) continue;
      for (const std::uint16_t index : *candidates) {
        if (second >= 0 && candidates == raw && forms_[index][1] != text[at + 1] &&
            static_cast<unsigned char>(forms_[index][1]) != second) {
          continue;
        }
        int budget = kTriesPerPlace;
        std::size_t end = 0;
        const Reading reading = read_form(text, at, forms_[index], 0, budget, end);
        if (reading == Reading::whole && (longest_end == std::string_view::npos || end > longest_end)) {
          longest_end = end;
        }
        partial = partial || reading == Reading::partial;
      }
    }
    if (longest_end != std::string_view::npos) {
      if (!found(at, longest_end)) return text.size();
      at = longest_end - 1;
    } else if (stop_at_partial && partial) {
      return at;
    }
  }
  return text.size();
}

bool SecretMask::appears_in(std::string_view text) const {
  bool appears = false;
  scan<false>(text, [&appears](std::size_t, std::size_t) {
    appears = true;
    return false;
  });
  return appears;
}

template <bool prefix>
std::string SecretMask::masked(std::string_view text) const {
  if (forms_.empty()) return std::string(text);
  std::string out;
  std::size_t done = 0;
  const std::size_t kept = scan<prefix>(text, [&](std::size_t begin, std::size_t end) {
    if (done == 0) out.reserve(text.size());
    out.append(text.substr(done, begin - done));
    out += kMasked;
    done = end;
    return true;
  });
  out.append(text.substr(done, kept - done));
  return out;
}

std::string SecretMask::apply(std::string_view text) const { return masked<false>(text); }

std::string SecretMask::apply_to_prefix(std::string_view text) const { return masked<true>(text); }

AppError SecretMask::apply(const AppError& error) const {
  return AppError(error.kind(), apply(error.message()));
}

std::string url_with_masked_password(std::string_view url) {
  const auto info = userinfo_of(url);
  if (!info) return std::string(url);
  std::string out(url.substr(0, info->password_at));
  out += kMasked;
  out.append(url.substr(info->password_at + info->password_size));
  return out;
}

}  // namespace infra
