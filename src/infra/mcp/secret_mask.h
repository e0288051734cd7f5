#pragma once
// The credentials of one configured MCP server, kept out of every text the client hands back
// or logs. A server may quote what it was sent (an error body echoing the Authorization
// header), so each credential is replaced wherever it appears in what comes from the server or
// from the libraries that reached it; the client's own words never hold one.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "infra/mcp/config.h"
#include "infra/mcp/jsonrpc.h"

namespace infra::mcp {

// What a credential is shown as.
inline constexpr char kMasked[] = "***";

// Values shorter than this are not looked for in texts: they are no credentials worth the
// name, and masking them would take apart the words and numbers they happen to be part of (a
// header "X-Version: 1" would mask every 1 of a tool's output). The listing masks every value.
inline constexpr std::size_t kShortestMasked = 6;

class SecretMask {
 public:
  // The credentials of `definition`: every header value (of an Authorization or
  // Proxy-Authorization header also what follows its scheme, the token alone), and the password
  // of its URL as written, percent-decoded, and as the Basic credentials the HTTP client sends
  // for it (base64 of the decoded "user:password"); those of kShortestMasked bytes or more.
  explicit SecretMask(const McpServerDefinition& definition);

  // `text` with every credential replaced by kMasked, left to right; where two begin at the
  // same place the longer one goes, so no part of it is left shown.
  std::string apply(std::string_view text) const;
  // Every text of a message read, in place: its id, result, params and error (a method name
  // is only compared, never shown).
  void apply(jsonrpc::Message& message) const;

  // The length of the longest credential (0 without one): a text cut after N bytes shows no
  // part of one when N + longest() bytes were masked before the cut.
  std::size_t longest() const { return longest_; }

 private:
  void apply_in(jsonrpc::Value& value) const;
  std::vector<std::string> secrets_;  // none shorter than kShortestMasked, without repeats
  std::size_t longest_ = 0;
};

// `url` with the password of its userinfo (between the first ":" and the "@" that ends it)
// shown as kMasked; unchanged without one.
std::string url_with_masked_password(std::string_view url);

}  // namespace infra::mcp
