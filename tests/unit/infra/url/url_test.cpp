#include "infra/url/url.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/source_tree.h"

namespace infra::url {
namespace {

// The table was written by tests/fixtures/infra/url/generate_cases.mjs from node's URL class.
nlohmann::json load_cases() {
  std::ifstream in(test_support::fixtures_dir() + "/infra/url/whatwg_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

std::string port_text(const Url& url) { return url.port ? std::to_string(*url.port) : ""; }
std::string prefixed(const char* mark, const std::optional<std::string>& part) {
  return part && !part->empty() ? mark + *part : "";
}

TEST(WhatwgUrl, AgreesWithTheReferenceTable) {
  const nlohmann::json cases = load_cases();
  ASSERT_GT(cases.size(), 100u);
  for (const auto& c : cases) {
    const std::string input = c["input"];
    SCOPED_TRACE("input: " + nlohmann::json(input).dump());
    const auto url = parse(input);
    if (c["failure"].get<bool>()) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), c["href"]);
    EXPECT_EQ(url->scheme, c["scheme"]);
    EXPECT_EQ(url->username, c["username"]);
    EXPECT_EQ(url->password, c["password"]);
    EXPECT_EQ(url->host, c["hostname"]);
    EXPECT_EQ(port_text(*url), c["port"]);
    EXPECT_EQ(url->pathname(), c["pathname"]);
    EXPECT_EQ(prefixed("?", url->query), c["search"]);
    EXPECT_EQ(prefixed("#", url->fragment), c["hash"]);
  }
}

TEST(WhatwgUrl, HostKindsAndParsingTheSerialisationAgain) {
  struct Case {
    const char* input;
    HostKind kind;
  };
  const Case cases[] = {
      {"http://127.1:8080/x", HostKind::ipv4},       {"http://[::1]/", HostKind::ipv6},
      {"http://Example.COM./", HostKind::domain},    {"foo://h%41/", HostKind::opaque},
      {"file:///tmp/x", HostKind::empty},            {"mailto:a@b", HostKind::none},
      {"http://127.0.0.1:8080\\@10.0.0.5/", HostKind::ipv4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind, c.kind);
    // The serialisation is a fixed point: what a second reader of it sees is what was checked.
    auto again = parse(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
    EXPECT_EQ(again->host, url->host);
    EXPECT_EQ(again->port, url->port);
  }
}

}  // namespace
}  // namespace infra::url
