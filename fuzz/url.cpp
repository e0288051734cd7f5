// The URL parser that judges API target addresses before the HTTP client sees them: any text
// either fails or parses; a parsed URL's serialisation parses again to the same URL, since
// the client is handed that serialisation, never the text that was checked.

#include "fuzz_support.h"
#include "infra/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto url = infra::url::parse(fuzz::as_text(data, size));
  if (!url) return 0;
  std::string href = url->href();
  auto again = infra::url::parse(href);
  if (!again) {
    std::fprintf(stderr, "href: %s\n", href.c_str());
    fuzz::fail("a serialised URL does not parse");
  }
  if (again->href() != href || again->host != url->host || again->port != url->port ||
      again->scheme != url->scheme) {
    std::fprintf(stderr, "href: %s\nagain: %s\n", href.c_str(), again->href().c_str());
    fuzz::fail("a serialised URL parses to another URL");
  }
  return 0;
}
