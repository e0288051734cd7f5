#pragma once
// The credentials a request carried, kept out of every text the sidecar quotes from the peer
// that answered it. A peer may quote what it was sent (an error body echoing the Authorization
// header, a JSON answer that writes "/" as "\/", a URL-encoded echo), so each credential is
// looked for in every form it can come back in: as sent, JSON-escaped, percent-encoded and, for
// a user and password, as the Basic credentials an HTTP client sends for them. Each is replaced
// by kMasked; the caller's own words never hold one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "infra/errors.h"

namespace infra {

// What a credential is shown as.
inline constexpr char kMasked[] = "***";

// Credentials shorter than this are not looked for in texts: they are no credentials worth the
// name, and masking them would take apart the words and numbers they happen to be part of (a
// header "X-Version: 1" would mask every 1 of an answer). A listing masks every value itself.
inline constexpr std::size_t kShortestMasked = 6;

class SecretMask {
 public:
  // A credential as sent, with its other forms.
  void add(std::string_view secret);
  // A header sent: its value and, of an Authorization or Proxy-Authorization header, what
  // follows the scheme (the token alone) and, for Basic credentials, the "user:password" they
  // decode to and the password.
  void add_header(std::string_view name, std::string_view value);
  // A URL sent: the password of its userinfo as written, percent-decoded, and as the Basic
  // credentials sent for it (base64 of the decoded "user:password").
  void add_url(std::string_view url);

  bool empty() const { return forms_.empty(); }
  // Whether some credential appears in `text`: one without any needs no masked copy.
  bool appears_in(std::string_view text) const;

  // `text` with every credential replaced by kMasked, left to right; where two begin at the
  // same place the longer one goes, so no part of it is left shown.
  std::string apply(std::string_view text) const;
  // apply for the beginning of a longer text (a quote cut short): bytes at its end that could
  // begin a credential go too, so no part of one shows.
  std::string apply_to_prefix(std::string_view text) const;
  // The error with its message masked, its kind kept.
  AppError apply(const AppError& error) const;

  // The length of the longest form (0 without one): a text cut after N bytes shows no part of
  // one when N + longest() bytes were masked as a prefix before the cut.
  std::size_t longest() const { return longest_; }

 private:
  void add_form(std::string form);
  std::size_t masked_end(std::string_view text, std::string& out) const;
  std::vector<std::string> forms_;  // none shorter than kShortestMasked, without repeats
  std::size_t longest_ = 0;
};

// `url` with the password of its userinfo (between the first ":" and the "@" that ends it)
// shown as kMasked; unchanged without one.
std::string url_with_masked_password(std::string_view url);

}  // namespace infra
