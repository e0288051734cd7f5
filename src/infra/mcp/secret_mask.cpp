#include "infra/mcp/secret_mask.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>

#include "infra/codec/ascii.h"
#include "infra/url/url.h"

namespace infra::mcp {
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

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? kDigits[(group >> (18 - 6 * j)) & 0x3f] : '=';
    }
  }
  return out;
}

// The headers whose value is "<scheme> <credentials>": a server that quotes the token alone
// must not show it either.
bool is_credentials_header(std::string_view name) {
  return codec::equals_ignoring_case(name, "Authorization") ||
         codec::equals_ignoring_case(name, "Proxy-Authorization");
}

// What follows the scheme of such a value ("Bearer tok" gives "tok"); none without one.
std::optional<std::string_view> credentials_after_scheme(std::string_view value) {
  const std::size_t gap = value.find_first_of(" \t");
  if (gap == std::string_view::npos || gap == 0) return std::nullopt;
  const std::string_view credentials = codec::trim_blanks(value.substr(gap));
  if (credentials.empty()) return std::nullopt;
  return credentials;
}

}  // namespace

void SecretMask::apply_in(jsonrpc::Value& value) const {
  if (value.is_string()) {
    // A text without a credential stays as it is: a large answer is not copied for nothing.
    const std::string& text = value.get_ref<const std::string&>();
    const bool holds = std::any_of(secrets_.begin(), secrets_.end(),
                                   [&](const std::string& s) { return text.find(s) != std::string::npos; });
    if (holds) value = apply(text);
  } else if (value.is_structured()) {
    for (auto& item : value) apply_in(item);
  }
}

SecretMask::SecretMask(const McpServerDefinition& definition) {
  auto add = [this](std::string secret) {
    if (secret.size() < kShortestMasked) return;
    if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
    longest_ = std::max(longest_, secret.size());
    secrets_.push_back(std::move(secret));
  };
  for (const auto& [name, value] : definition.headers) {
    add(value);
    if (is_credentials_header(name)) {
      if (auto credentials = credentials_after_scheme(value)) add(std::string(*credentials));
    }
  }
  if (definition.url) {
    if (auto info = userinfo_of(*definition.url)) {
      const std::string_view password =
          std::string_view(*definition.url).substr(info->password_at, info->password_size);
      const std::string decoded = url::percent_decode(password);
      add(std::string(password));
      add(decoded);
      add(base64(url::percent_decode(info->user) + ":" + decoded));
    }
  }
}

std::string SecretMask::apply(std::string_view text) const {
  if (secrets_.empty()) return std::string(text);
  // Where each credential next appears at or after `done`.
  std::vector<std::size_t> next(secrets_.size());
  for (std::size_t i = 0; i < secrets_.size(); ++i) next[i] = text.find(secrets_[i]);
  std::string out;
  std::size_t done = 0;
  while (true) {
    std::size_t pick = secrets_.size();
    for (std::size_t i = 0; i < secrets_.size(); ++i) {
      if (next[i] == std::string_view::npos) continue;
      if (pick == secrets_.size() || next[i] < next[pick] ||
          (next[i] == next[pick] && secrets_[i].size() > secrets_[pick].size())) {
        pick = i;
      }
    }
    if (pick == secrets_.size()) break;
    out.append(text.substr(done, next[pick] - done));
    out += kMasked;
    done = next[pick] + secrets_[pick].size();
    for (std::size_t i = 0; i < secrets_.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < done) next[i] = text.find(secrets_[i], done);
    }
  }
  out.append(text.substr(done));
  return out;
}

void SecretMask::apply(jsonrpc::Message& message) const {
  if (secrets_.empty()) return;
  auto in = [this](std::optional<jsonrpc::Value>& value) {
    if (value) apply_in(*value);
  };
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, jsonrpc::Request>) {
          apply_in(m.id);
          in(m.params);
        } else if constexpr (std::is_same_v<M, jsonrpc::Notification>) {
          in(m.params);
        } else if constexpr (std::is_same_v<M, jsonrpc::Result>) {
          apply_in(m.id);
          apply_in(m.result);
        } else {
          apply_in(m.id);
          m.error.message = apply(m.error.message);
          in(m.error.data);
        }
      },
      message);
}

std::string url_with_masked_password(std::string_view url) {
  const auto info = userinfo_of(url);
  if (!info) return std::string(url);
  std::string out(url.substr(0, info->password_at));
  out += kMasked;
  out.append(url.substr(info->password_at + info->password_size));
  return out;
}

}  // namespace infra::mcp
