/*
 * Tests the parts of an endpoint probe that need no server: joining the address, normalising the
 * method, choosing endpoints and turning a target's headers into a client. The last test calls
 * probe_endpoint itself, with addresses it must turn down before sending. A client comes from
 * build_probe_client first, and the address to compare against is parsed separately and passed
 * alongside the base text.
 */
#include "feature/api_target/probe.h"

#include <gtest/gtest.h>

namespace feature::api_target {
namespace {

TEST(ProbeJoinUrl, Cases) {
  // Trailing slashes of the base path go and one slash joins the parts, so a second leading slash
  // in the endpoint survives, as in //double. Base /api/?k=v with h?x=1: the query is set aside,
  // the paths join to /api/h, then ?k=v&x=1 follows. An empty base query adds no stray "&", and a
  // fragment moves to the very end.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://localhost:8080/api/", "health", "http://localhost:8080/api/health"},
      {"http://localhost:8080/api/", "/health", "http://localhost:8080/api/health"},
      {"http://localhost:8080/api///", "/health", "http://localhost:8080/api/health"},
      {"http://localhost:8080", "", "http://localhost:8080/"},
      {"http://localhost:8080", "//double", "http://localhost:8080//double"},
      // The base's query stays after the joined path; the endpoint's query follows with "&".
      {"http://localhost:8080/?k=v", "/x", "http://localhost:8080/x?k=v"},
      {"http://localhost:8080/api?k=v", "/h", "http://localhost:8080/api/h?k=v"},
      {"http://localhost:8080/api/?k=v", "h?x=1", "http://localhost:8080/api/h?k=v&x=1"},
      {"http://localhost:8080/api", "/h?x=1&y", "http://localhost:8080/api/h?x=1&y"},
      {"http://localhost:8080?k=v", "/h", "http://localhost:8080/h?k=v"},
      {"http://localhost:8080/api?", "/h?x=1", "http://localhost:8080/api/h?x=1"},
      {"http://localhost:8080/api#top", "/h?x=1", "http://localhost:8080/api/h?x=1#top"},
  };
  for (const auto& [base, path, joined] : cases) EXPECT_EQ(join_url(base, path), joined);
}

TEST(ProbeParseMethod, TokensPassAndTheRestFailAsWritten) {
  // Outer spaces are trimmed and letters upper-cased; unknown methods pass as long as they consist
  // of token characters such as letters and the hyphen.
  EXPECT_EQ(*parse_method("  get "), "GET");
  EXPECT_EQ(*parse_method("purge"), "PURGE");
  EXPECT_EQ(*parse_method("M-SEARCH"), "M-SEARCH");
  for (const char* bad : {"", "   ", "ge t", "GET/1", "G\xc3\xa9T"}) {
    auto method = parse_method(bad);
    ASSERT_FALSE(method.ok()) << bad;
    // The message repeats the input untrimmed, so three spaces come back as three spaces.
    EXPECT_EQ(method.error().display(), std::string("Invalid params: unsupported HTTP method: ") + bad);
  }
}

TEST(ProbeFilterEndpoints, ExactPathsInTargetOrder) {
  ApiTargetDefinition target;
  for (const char* path : {"/a", "/b", "/a", "/c"}) target.endpoints.push_back({"GET", path});
  auto paths_of = [](const std::vector<ApiEndpointDefinition>& endpoints) {
    std::vector<std::string> out;
    for (const auto& e : endpoints) out.push_back(e.path);
    return out;
  };
  using List = std::vector<std::string>;
  EXPECT_EQ(paths_of(filter_endpoints(target, std::nullopt)), (List{"/a", "/b", "/a", "/c"}));
  // An empty list means no filter, not "nothing".
  EXPECT_EQ(paths_of(filter_endpoints(target, List{})), (List{"/a", "/b", "/a", "/c"}));
  // The target's list is walked, not the requested one: /a appears twice because the target has it
  // twice, /c once although asked for twice. /A and a match nothing.
  EXPECT_EQ(paths_of(filter_endpoints(target, List{"/c", "/a", "/c", "/A", "a"})),
            (List{"/a", "/a", "/c"}));
}

TEST(ProbeClientHeaders, NamesAndValuesAreChecked) {
  struct Case {
    std::map<std::string, std::string> headers;
    const char* error;  // nullptr: builds
  };
  // A tab is allowed inside a value; CR, LF and DEL (0x7f) are not. The error for a bad value
  // names the header but does not repeat the value, which may be a secret.
  const Case cases[] = {
      {{{"X-Api-Key", "secret\tvalue"}, {"Accept", "application/json"}}, nullptr},
      {{{"Bad Name", "v"}}, "invalid api target header name: Bad Name"},
      {{{"", "v"}}, "invalid api target header name: "},
      {{{"X-Key", "top\r\nsecret"}}, "invalid api target header value for X-Key"},
      {{{"X-Key", "del\x7f"}}, "invalid api target header value for X-Key"},
  };
  for (const auto& c : cases) {
    ApiTargetDefinition target;
    target.headers = c.headers;
    auto client = build_probe_client(target, infra::never_stops());
    if (c.error == nullptr) {
      EXPECT_TRUE(client.ok());
      continue;
    }
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().kind(), infra::ErrorKind::InvalidParams);
    EXPECT_EQ(client.error().message(), c.error);
  }
  ApiTargetDefinition target;
  // Header names ignore case, so these two are one header. std::map orders X-KEY (0x58) before
  // x-key (0x78), so the lower-case entry is applied last and its value stays.
  target.headers = {{"X-KEY", "first"}, {"x-key", "second"}};
  auto client = build_probe_client(target, infra::never_stops());
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(client->headers.size(), 1u);
  EXPECT_EQ(client->headers[0].second, "second");
}

TEST(ProbeEndpoint, JoinedUrlThatLeavesTheCheckedHostIsNotSent) {
  ApiTargetDefinition target;
  auto client = build_probe_client(target, infra::never_stops());
  ASSERT_TRUE(client.ok());
  auto checked = infra::url::parse("http://127.0.0.1:9/");
  ASSERT_TRUE(checked);
  // A base whose text differs from the URL that was checked (as a caller might pass by mistake).
  ProbeResult result = probe_endpoint(*client, "http://10.0.0.5:9", *checked, {"GET", "/x"});
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "builder error for url (http://10.0.0.5:9/x)");
  // The bracket is never closed, so the joined text does not parse and the message has no address
  // to name.
  result = probe_endpoint(*client, "http://[::1", *checked, {"GET", "/x"});
  EXPECT_EQ(result.error, "builder error");
  EXPECT_EQ(result.latency_ms, 0u);
}

}  // namespace
}  // namespace feature::api_target
