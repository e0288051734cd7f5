/*
 * Tests the GitHub gateway without contacting the public service. It covers how request paths are
 * encoded, how statuses are worded, how the client picks its base address, and how it behaves when
 * a server never answers. Decoding of a changed file is checked last.
 */
#include "feature/review/gateway.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_listener.h"

namespace feature::review::gateway {
namespace {

namespace codec = infra::codec;

// Slashes in branch names stay as separators, but a segment that is exactly "." or ".." has its
// dots encoded. Left plain, such segments could be resolved away and the request would go to a
// different endpoint.
TEST(GitHubPathTest, InsertedValuesAreEncodedAsPathText) {
  struct Case {
    std::string repo, base, head, want;
  };
  const Case cases[] = {
      // Names that need no encoding give the plain path.
      {"octo/app", "main", "feature/login", "/repos/octo/app/compare/main...feature/login"},
      {"octo/app", "main", "a#b", "/repos/octo/app/compare/main...a%23b"},
      {"octo/app", "main", "x?y z%", "/repos/octo/app/compare/main...x%3Fy%20z%25"},
      {"octo/app", "main", "../../../user", "/repos/octo/app/compare/main...%2E%2E/%2E%2E/%2E%2E/user"},
      {"octo/app", "./x", "a/./b", "/repos/octo/app/compare/%2E/x...a/%2E/b"},
      // Dots inside a segment are plain text; sub-delims, ":" and "@" stay.
      {"octo/app.js", "v1.2", "a..b", "/repos/octo/app.js/compare/v1.2...a..b"},
      {"octo/app", "main", "fork:fix+1@x=y", "/repos/octo/app/compare/main...fork:fix+1@x=y"},
      // The repository splits at its first "/": owner and name are one segment each.
      {"octo/app/pulls", "main", "f", "/repos/octo/app%2Fpulls/compare/main...f"},
      {"../octo", "main", "f", "/repos/%2E%2E/octo/compare/main...f"},
      {"o\xc3\xa9/r", "main", "f", "/repos/o%C3%A9/r/compare/main...f"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_path(c.repo, c.base, c.head), c.want) << c.head;
  }
  EXPECT_EQ(pull_path("octo/app", "42"), "/repos/octo/app/pulls/42");
  // A pull number is a single segment, so its slashes are encoded too. The dots can then stay,
  // since the segment as a whole is no longer a dot name.
  EXPECT_EQ(pull_path("octo/app", "1/../../x"), "/repos/octo/app/pulls/1%2F..%2F..%2Fx");
  EXPECT_EQ(pull_path("octo/app", ".."), "/repos/octo/app/pulls/%2E%2E");
}

TEST(GitHubStatusTextTest, NumberAndReasonPhrase) {
  EXPECT_EQ(github_status_text(404), "404 Not Found");
  EXPECT_EQ(github_status_text(503), "503 Service Unavailable");
  // A code without a known reason phrase still gets a text, with a placeholder.
  EXPECT_EQ(github_status_text(599), "599 <unknown status code>");
}

TEST(GitHubClientTest, AuthHeaderIsBearer) {
  EXPECT_EQ(GitHubClient::auth_header("t0k"), "Bearer t0k");
}

// The variable is read on each create call, not cached, and its trailing slash is kept. Once it is
// unset the public base applies.
TEST(GitHubClientTest, BaseComesFromTheEnvironmentEachTime) {
  setenv("GITHUB_API_BASE", "http://127.0.0.1:9/", 1);
  auto first = GitHubClient::create();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->base(), "http://127.0.0.1:9/");
  unsetenv("GITHUB_API_BASE");
  auto second = GitHubClient::create();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->base(), kPublicApiBase);
}

// A server that accepts connections (the kernel does) and never answers.
TEST(GitHubClientTest, SilentServerEndsInTheTimeOut) {
  test_support::LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  const std::string base = listener.base_url();

  auto client = GitHubClient::create(base, std::chrono::milliseconds(300));
  ASSERT_TRUE(client.ok());
  const auto start = std::chrono::steady_clock::now();
  auto diff = client->fetch_branch_diff("secret-token", "o/r", "f", "main", {});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(diff.ok());
  // A match at position 0 makes this a starts-with test, leaving the transport's own wording free
  // to vary.
  EXPECT_EQ(diff.error().message().rfind("github request failed: ", 0), 0u) << diff.error().message();
  // The token must not leak into error text, which may be shown or logged.
  EXPECT_EQ(diff.error().message().find("secret-token"), std::string::npos);
  // The bound is far above the 300 ms limit, so a slow machine does not fail the test.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(DiffFileTest, EveryKeyIsRequired) {
  // An empty patch is present and therefore valid; the error names the key that is absent. The
  // array form is positional and needs all its elements as well.
  auto missing = codec::decode_json<DiffFile>(nlohmann::json{{"path", "a.ts"}, {"patch", ""}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing field `status`"), std::string::npos);
  auto short_array = codec::decode_json<DiffFile>(nlohmann::json::array({"a.ts", ""}));
  EXPECT_FALSE(short_array.ok());
}

}  // namespace
}  // namespace feature::review::gateway
