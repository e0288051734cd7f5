#include "infra/secret_mask.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "infra/codec/ascii.h"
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

std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? kBase64[(group >> (18 - 6 * j)) & 0x3f] : '=';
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

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// The code points of UTF-8 text; none when it is not UTF-8.
std::optional<std::vector<std::uint32_t>> code_points(std::string_view text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
    if (n == 0 || i + n > text.size()) return std::nullopt;
    std::uint32_t point = n == 1 ? lead : lead & (0x7f >> n);
    for (std::size_t j = 1; j < n; ++j) {
      const auto next = static_cast<unsigned char>(text[i + j]);
      if ((next >> 6) != 0x2) return std::nullopt;
      point = (point << 6) | (next & 0x3f);
    }
    points.push_back(point);
    i += n;
  }
  return points;
}

void append_u_escape(std::string& out, std::uint32_t unit, const char* hex) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(unit >> shift) & 0xf];
}

// `text` as a JSON string's content: quotes, backslashes and control characters escaped, "/"
// too when `slash`, and every character past ASCII as \u escapes in `hex` when given.
std::optional<std::string> json_escaped(std::string_view text, bool slash, const char* hex) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '/':
        out += slash ? "\\/" : "/";
        continue;
      default: break;
    }
    if (c < 0x20) {
      append_u_escape(out, c, kHexLower);
    } else if (c < 0x80 || hex == nullptr) {
      out += static_cast<char>(c);
    } else {
      std::size_t end = i + 1;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) >> 6) == 0x2) ++end;
      auto points = code_points(text.substr(i, end - i));
      if (!points || points->size() != 1) return std::nullopt;
      const std::uint32_t point = points->front();
      if (point < 0x10000) {
        append_u_escape(out, point, hex);
      } else {
        append_u_escape(out, 0xd800 + ((point - 0x10000) >> 10), hex);
        append_u_escape(out, 0xdc00 + ((point - 0x10000) & 0x3ff), hex);
      }
      i = end - 1;
    }
  }
  return out;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// `text` percent-encoded: every byte but the unreserved ones ("/" kept when `slash`).
std::string percent_encoded(std::string_view text, bool slash, const char* hex) {
  std::string out;
  for (unsigned char c : text) {
    if (is_unreserved(c) || (slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

}  // namespace

void SecretMask::add_form(std::string form) {
  if (form.size() < kShortestMasked) return;
  if (std::find(forms_.begin(), forms_.end(), form) != forms_.end()) return;
  longest_ = std::max(longest_, form.size());
  forms_.push_back(std::move(form));
}

void SecretMask::add(std::string_view secret) {
  if (secret.size() < kShortestMasked) return;
  add_form(std::string(secret));
  for (bool slash : {true, false}) {
    for (const char* hex : {static_cast<const char*>(nullptr), kHexLower, kHexUpper}) {
      if (auto escaped = json_escaped(secret, slash, hex)) add_form(std::move(*escaped));
    }
    for (const char* hex : {kHexUpper, kHexLower}) add_form(percent_encoded(secret, slash, hex));
  }
}

void SecretMask::add_header(std::string_view name, std::string_view value) {
  add(value);
  if (!is_credentials_header(name)) return;
  const std::size_t gap = value.find_first_of(" \t");
  if (gap == std::string_view::npos || gap == 0) return;
  const std::string_view credentials = codec::trim_blanks(value.substr(gap));
  if (credentials.empty()) return;
  add(credentials);
  if (!codec::equals_ignoring_case(value.substr(0, gap), "Basic")) return;
  if (std::optional<std::string> decoded = unbase64(credentials)) {
    add(*decoded);
    if (const std::size_t colon = decoded->find(':'); colon != std::string::npos) {
      add(std::string_view(*decoded).substr(colon + 1));
    }
  }
}

void SecretMask::add_url(std::string_view url) {
  const std::optional<Userinfo> info = userinfo_of(url);
  if (!info) return;
  const std::string_view password = url.substr(info->password_at, info->password_size);
  const std::string decoded = url::percent_decode(password);
  add(password);
  add(decoded);
  add(base64(url::percent_decode(info->user) + ":" + decoded));
}

std::size_t SecretMask::masked_end(std::string_view text, std::string& out) const {
  // Where each form next appears at or after `done`.
  std::vector<std::size_t> next(forms_.size());
  for (std::size_t i = 0; i < forms_.size(); ++i) next[i] = text.find(forms_[i]);
  std::size_t done = 0;
  while (true) {
    std::size_t pick = forms_.size();
    for (std::size_t i = 0; i < forms_.size(); ++i) {
      if (next[i] == std::string_view::npos) continue;
      if (pick == forms_.size() || next[i] < next[pick] ||
          (next[i] == next[pick] && forms_[i].size() > forms_[pick].size())) {
        pick = i;
      }
    }
    if (pick == forms_.size()) return done;
    out.append(text.substr(done, next[pick] - done));
    out += kMasked;
    done = next[pick] + forms_[pick].size();
    for (std::size_t i = 0; i < forms_.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < done) next[i] = text.find(forms_[i], done);
    }
  }
}

bool SecretMask::appears_in(std::string_view text) const {
  return std::any_of(forms_.begin(), forms_.end(),
                     [text](const std::string& form) { return text.find(form) != std::string_view::npos; });
}

std::string SecretMask::apply(std::string_view text) const {
  if (forms_.empty()) return std::string(text);
  std::string out;
  const std::size_t done = masked_end(text, out);
  out.append(text.substr(done));
  return out;
}

std::string SecretMask::apply_to_prefix(std::string_view text) const {
  if (forms_.empty()) return std::string(text);
  std::string out;
  const std::size_t done = masked_end(text, out);
  std::string_view rest = text.substr(done);
  // The earliest place in what is left from which the rest begins some form.
  std::size_t keep = rest.size();
  for (const std::string& form : forms_) {
    const std::size_t from = rest.size() >= form.size() ? rest.size() - form.size() + 1 : 0;
    for (std::size_t at = from; at < keep; ++at) {
      if (std::string_view(form).starts_with(rest.substr(at))) {
        keep = at;
        break;
      }
    }
  }
  out.append(rest.substr(0, keep));
  return out;
}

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
