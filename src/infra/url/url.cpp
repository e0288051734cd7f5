/*
 * Turns the text of an absolute URL into a Url with a state machine and writes a Url back as text;
 * a separate checker judges Host header values without using that parser. parse walks the cleaned
 * bytes, switching State as it goes, gathers host, port and path pieces in one shared buffer, and
 * encodes bytes with the predicate for their component. Host text goes through parse_host, which
 * chooses IPv6, opaque or domain handling and sends a domain ending in a number on to the IPv4
 * reader. A failing helper returns nullopt and parse passes it on, so callers never get a
 * half-filled Url. href and pathname join fields that are already encoded.
 */
#include "infra/url/url.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "infra/codec/ascii.h"
#include "infra/codec/unicode.h"

namespace infra::url {
namespace {

// Lies outside the range of an unsigned char, so a 0xFF byte cannot be mistaken for the end. The
// encode sets do count it as a member, which is why it must not reach append_encoded: it would
// come out as "%FF".
constexpr int kEof = -1;

// ---------------------------------------------------------------------------------------------
// Percent-encode sets, as byte predicates. Every byte above 0x7E is in every set, so encoding
// byte by byte is the UTF-8 percent-encoding of the characters.

bool in_c0_control_set(int c) { return c < 0x20 || c > 0x7E; }
// "#" is not in this set, so a second "#" inside a fragment stays as written.
bool in_fragment_set(int c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(int c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(int c) { return in_query_set(c) || c == '\''; }
bool in_path_set(int c) { return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(int c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// Writes c as it is, or as "%" and two upper-case digits if the set holds it: a space (0x20)
// becomes "%20". No set holds "%", so escapes already in the input pass through and are not
// encoded twice.
void append_encoded(std::string& out, int c, bool (*in_set)(int)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c)) {
    out += '%';
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For these schemes parse treats "\" like "/" and reads the host as a domain. All of them but
// "file" also need a host that is not empty.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The path state leaves "%2e" undecoded in its buffer, so the encoded spellings have to be matched
// here or "/a/%2e%2e/b" would keep its dots.
bool is_single_dot(std::string_view s) { return s == "." || codec::equals_ignoring_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || codec::equals_ignoring_case(s, ".%2e") || codec::equals_ignoring_case(s, "%2e.") ||
         codec::equals_ignoring_case(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

// ---------------------------------------------------------------------------------------------
// Hosts.

bool is_forbidden_host_code_point(unsigned char c) {
  // "%" is missing on purpose of opaque hosts, which may carry escapes. The domain check below
  // adds it, because a domain has been decoded by then and a "%" still there is an error.
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The result has at least one element: "" gives one empty part and "a." gives "a" and "". Callers
// rely on that when they use back(). The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// An IPv4 part in decimal, octal ("0" prefix) or hex ("0x"); large values saturate, which
// fails the range checks all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix is dropped before the digits are read, so "0x" alone is 0. A lone "0" is too short
  // for either prefix and is read as decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const int d = hex_value(static_cast<unsigned char>(ch));
    if (d < 0 || d >= radix) return std::nullopt;
    // Once past 2^40 the value stays put. The largest step before that is about 2^40 * 16, which
    // fits in 64 bits, so a long run of digits cannot wrap round to a small number.
    value = value > (std::uint64_t{1} << 40) ? value : value * radix + d;
  }
  return value;
}

// Decides whether a domain must be read as IPv4. One trailing dot is ignored, so "1.2.3.4."
// counts.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // A last part of digits alone counts even when it is no valid number: "a.09" is bad octal, yet
  // it returns true here so that parse_ipv4 rejects the host and it does not pass as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// Takes the text between the brackets and returns the shortened form with brackets. piece is the
// index of the next 16-bit group, and compress is the index just after the "::", or -1 while none
// has been seen.
std::optional<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" stands for at least one zero group, so piece moves past one that keeps its initial
    // 0.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0;
    int length = 0;
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail. Step back and read them again as
      // decimal.
      p -= length;
      // The tail fills two groups, so it can start no later than group 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a group: 1.2 gives 1 * 0x100 + 2 = 0x0102. piece therefore
        // moves on only after the second and the fourth.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ":" must have something after it, so "1:2:3:4:5:6:7:" fails here.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // The groups read after "::" move to the end and zeros take their place. For "1::2", compress
    // is 2 and piece is 3, so one swap puts the 2 from group 2 into group 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::" all eight groups have to be written out.
    return std::nullopt;
  }

  // The first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  // best_len starts at 1, so a lone zero is not shortened, and the strict comparison keeps the
  // earlier of two equal runs. 1,0,0,2,0,0,0,3 picks the run at 4 and gives "1:0:0:2::3".
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // The group before the run has already written one ":", so only a run at the very start
      // needs both.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    std::string digits;
    // Takes digits from the low end and puts each in front, which drops leading zeros. The
    // digits.empty() test makes a zero group print "0".
    for (int v = address[i]; v > 0 || digits.empty(); v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
    out += digits;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS #46 ToASCII as the Standard asks for it; the errors it does not check are masked out.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  static constexpr uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                       UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                       UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                       UIDNA_ERROR_HYPHEN_3_4;
  struct Idna {
    UIDNA* handle = nullptr;
    Idna() {
      UErrorCode status = U_ZERO_ERROR;
      handle = uidna_openUTS46(kOptions, &status);
      if (U_FAILURE(status)) handle = nullptr;
    }
    ~Idna() {
      if (handle != nullptr) uidna_close(handle);
    }
  };
  // The UTS #46 object is immutable and safe to share between threads.
  static const Idna idna;
  // The object is made once, on first use. If opening it failed, each later domain fails here too,
  // until the process ends.
  if (idna.handle == nullptr) return std::nullopt;

  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(
        idna.handle, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
        static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt has enough room. The
      // extra byte leaves space for a terminating NUL.
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

struct Host {
  HostKind kind;
  std::string text;
};

// is_opaque is true for schemes that are not special. Brackets are tested first, so both kinds of
// scheme can have an IPv6 host.
std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return std::nullopt;
    return Host{HostKind::ipv6, std::move(*v6)};
  }
  if (is_opaque) {
    std::string out;
    for (char ch : input) {
      const auto c = static_cast<unsigned char>(ch);
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      append_encoded(out, c, in_c0_control_set);
    }
    return Host{HostKind::opaque, std::move(out)};
  }
  // Decoding comes before the domain mapping and the forbidden check after it. "a%2Fb" thus turns
  // into "a/b" and is refused, where a check on the raw input would have seen only a "%".
  const std::string domain = codec::from_utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char ch : *ascii) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  // Tested on the mapped text, since the mapping turns full-width digits into ASCII ones. A host
  // that ends in a number but is no IPv4 address is an error, not a domain.
  if (ends_in_a_number(*ascii)) {
    auto v4 = parse_ipv4(*ascii);
    if (!v4) return std::nullopt;
    return Host{HostKind::ipv4, std::move(*v4)};
  }
  return Host{HostKind::domain, std::move(*ascii)};
}

// ---------------------------------------------------------------------------------------------
// The state machine.

enum class State {
  scheme_start, scheme, special_authority_slashes, special_authority_ignore_slashes,
  path_or_authority, authority, host, port, file, file_slash, file_host, path_start, path,
  opaque_path, query, fragment,
};

void set_host(Url& url, Host host) {
  url.host_kind = host.kind;
  url.host = std::move(host.text);
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

// Makes a single pass and does not look at its own output again: "%2541" becomes "%41", not "A".
// The result may hold arbitrary bytes, including NUL and invalid UTF-8.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(static_cast<unsigned char>(s[i + 1]));
      const int lo = hex_value(static_cast<unsigned char>(s[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

// Each segment gets a "/" before it, so an empty last segment shows as a trailing slash and an
// empty list gives "".
std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse(std::string_view raw) {
  // Spaces and control characters are cut from the ends only, but tabs and line breaks are taken
  // out everywhere, so a URL broken over two lines is joined before parsing starts.
  std::size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
  }

  Url url;
  State state = State::scheme_start;
  std::string buffer;
  // at_sign_seen and password_token_seen last over the whole authority, because each further "@"
  // adds to the same credentials.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  bool special = false;

  // Runs one step past the last byte, so that each state can finish its work on kEof. A state that
  // does --p hands the current byte, or the end, to the next state; at the end this keeps p below
  // n for one more turn.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer += codec::ascii_lower(static_cast<char>(c));
          state = State::scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base to lean on
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += codec::ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          special = url.special();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (at(p + 1) == '/') {
            state = State::path_or_authority;
            ++p;
          } else {
            url.has_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          // Missing slashes are tolerated: the byte is read again by the next state, so "http:h"
          // and "http:/h" both reach the host "h".
          --p;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first ":" separates the username from the password. Later ones are encoded,
            // so "a:b:c" gives the password "b%3Ac".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username,
                           static_cast<unsigned char>(ch), in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffer holds what follows the last "@", which is host and port. Going back by its
          // size plus one, with the loop's ++p, lands on its first byte. The buffer must still
          // hold raw bytes here, or the count would be off.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::host:
        // The colons inside an IPv6 address must not start the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !special);
          if (!host) return std::nullopt;
          set_host(url, std::move(*host));
          buffer.clear();
          state = State::port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            set_host(url, {HostKind::empty, ""});
          } else {
            auto host = parse_host(buffer, !special);
            if (!host) return std::nullopt;
            set_host(url, std::move(*host));
          }
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so value cannot overflow, and leading zeros do no harm.
              if (value > 65535) return std::nullopt;
            }
            const auto port = static_cast<std::uint16_t>(value);
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = port;
            }
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        set_host(url, {HostKind::empty, ""});
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::path;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            set_host(url, {HostKind::empty, ""});
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return std::nullopt;
            if (host->text == "localhost") {
              set_host(url, {HostKind::empty, ""});
            } else {
              set_host(url, std::move(*host));
            }
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          // The buffer is one finished segment, already encoded.
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // Dots that end the path still name a directory, so an empty segment keeps the
            // trailing slash: "/a/b/.." becomes "/a/". With a slash after them, the next segment
            // supplies it.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              if (!url.host.empty()) {
                set_host(url, {HostKind::empty, ""});
              }
              buffer[1] = ':';
            }
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          append_encoded(buffer, c, in_path_set);
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          append_encoded(url.opaque_path, c, in_c0_control_set);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          // url.query was set by the state that met the "?", so it can be dereferenced; "?" with
          // nothing after it leaves an empty query, which href still writes.
          append_encoded(*url.query, c, special ? in_special_query_set : in_query_set);
        }
        break;

      case State::fragment:
        if (c != kEof) append_encoded(*url.fragment, c, in_fragment_set);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

namespace {

bool is_unreserved_or_sub_delim(int c) {
  return is_alpha(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=").find(static_cast<char>(c)) !=
                                           std::string_view::npos;
}

// RFC 3986's reg-name: unreserved characters, sub-delimiters and "%" with two hex digits.
bool is_reg_name(std::string_view s) {
  // An empty name passes, and is_host_field relies on this for the empty value.
  for (std::size_t i = 0; i < s.size(); ++i) {
    const int c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) return false;
      i += 2;
    } else if (!is_unreserved_or_sub_delim(c)) {
      return false;
    }
  }
  return true;
}

// The inside of "[...]": an IPv6 address, or "v" hex digits "." and unreserved, sub-delimiters
// or ":".
bool is_ip_literal(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
    const std::size_t dot = s.find('.');
    // There must be at least one hex digit between the "v" and the dot, and at least one character
    // after the dot: "v1.a" passes, "v.a" and "v1." do not.
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
    for (char c : s.substr(1, dot - 1)) {
      if (hex_value(c) < 0) return false;
    }
    for (char c : s.substr(dot + 1)) {
      if (c != ':' && !is_unreserved_or_sub_delim(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  const std::string address(s);
  in6_addr parsed{};
  return address.find('%') == std::string::npos && ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

}  // namespace

bool is_host_field(std::string_view value) {
  std::string_view port;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos || !is_ip_literal(value.substr(1, close - 1))) return false;
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
  } else {
    const std::size_t colon = value.find(':');
    // Without a colon, npos makes substr take the whole value. With several, all after the first
    // counts as port, so "a:b:80" fails on the "b".
    if (!is_reg_name(value.substr(0, colon))) return false;
    if (colon != std::string_view::npos) port = value.substr(colon + 1);
  }
  // An empty port is accepted, so "h:" passes, and the number has no upper limit here.
  return std::all_of(port.begin(), port.end(), [](char c) { return is_digit(static_cast<unsigned char>(c)); });
}

}  // namespace infra::url
