#pragma once
// The credentials a request carried, kept out of every text the sidecar quotes from the peer
// that answered it. A peer may quote what it was sent (an error body echoing the Authorization
// header) as any encoder writes text, so a text is read as such a quote is: each JSON escape
// ("\/", "\u002B", a surrogate pair), percent escape ("%2b") and HTML entity ("&amp;",
// "&#43;", "&#x2B;") stands for what it writes, whatever mixes of them and of plain characters
// a quote holds, and up to two line breaks (raw or escaped) between two characters are passed
// over. Each credential is also looked for as base64 (standard or URL-safe), alone or inside a
// longer base64 text, and, for a user and password, as the Basic credentials an HTTP client
// sends for them. Each is replaced by kMasked; the caller's own words never hold one.
//
// One pass over the text, looking at each place only for the credentials that could begin
// there: bench/masking measures it.

#include <array>
#include <cstddef>
#include <cstdint>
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
  SecretMask();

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

  // The length of the longest quote of a credential (0 without one): a text cut after N bytes
  // shows no part of one when N + longest() bytes were masked as a prefix before the cut.
  std::size_t longest() const { return longest_; }

 private:
  void add_form(std::string form, std::size_t shortest);
  // Calls found(begin, end) for each quote of a form in `text`, left to right, the longest of
  // those that begin at one place; found returns false to stop. With stop_at_partial, stops
  // at the first place from which the text's end could begin one. Where the scan stopped (the
  // text's size when it went through).
  template <bool stop_at_partial, class Found>
  std::size_t scan(std::string_view text, Found&& found) const;
  template <bool prefix>
  std::string masked(std::string_view text) const;

  std::vector<std::string> forms_;  // the bytes of each credential and of its base64, no repeats
  std::array<std::vector<std::uint16_t>, 256> by_first_;  // the forms by their first byte
  // Of each byte, whether it begins a form (kBeginsForm) and whether it begins an escape or is
  // a line break (kSpecial).
  static constexpr std::uint8_t kBeginsForm = 1;
  static constexpr std::uint8_t kSpecial = 2;
  std::array<std::uint8_t, 256> kinds_{};
  // Of each pair of bytes, whether a place holding them is looked at: where a form may begin
  // (empty without a form).
  std::vector<std::uint8_t> looked_at_;
  std::size_t longest_ = 0;
};

// `url` with the password of its userinfo (between the first ":" and the "@" that ends it)
// shown as kMasked; unchanged without one.
std::string url_with_masked_password(std::string_view url);

}  // namespace infra
