#include "feature/api_target/url_validate.h"

#include <gtest/gtest.h>

namespace feature::api_target {
namespace {

using infra::ErrorKind;

struct Case {
  const char* base_url;
  bool allow_remote;
  const char* expected;  // the trimmed text on success, else the error message
  bool ok;
};

TEST(ProbeBaseUrl, RulesInOrder) {
  const Case cases[] = {
      {"  http://localhost:8080/api/  ", false, "http://localhost:8080/api/", true},
      {"HTTP://LOCALHOST:8080/X", false, "HTTP://LOCALHOST:8080/X", true},
      {"http://[::1]:9/", false, "http://[::1]:9/", true},
      {"http://127.1/", false, "http://127.1/", true},
      {"http://[0:0:0:0:0:0:0:1]/", false, "http://[0:0:0:0:0:0:0:1]/", true},
      {"http://localhost/p?q=1", false, "http://localhost/p?q=1", true},
      {"", false, "api target baseUrl is empty", false},
      {" \t ", false, "api target baseUrl is empty", false},
      {"127.0.0.1:8080", false, "invalid api target baseUrl: 127.0.0.1:8080", false},
      {"http://[::1/", false, "invalid api target baseUrl: http://[::1/", false},
      {"localhost:8080", false, "api target baseUrl must use http or https, got localhost", false},
      {"ftp://localhost/", false, "api target baseUrl must use http or https, got ftp", false},
      {"http://u@localhost/", false, "api target baseUrl must not embed credentials", false},
      {"http://u:p@localhost/", false, "api target baseUrl must not embed credentials", false},
      {"http://:p@localhost/", false, "api target baseUrl must not embed credentials", false},
      {"https://u@10.0.0.5/", true, "api target baseUrl must not embed credentials", false},
      {"http://127.0.0.2/", false,
       "api target baseUrl host '127.0.0.2' is not loopback; set allowRemote: true to opt in", false},
      {"http://192.168.1.4/", false,
       "api target baseUrl host '192.168.1.4' is not loopback; set allowRemote: true to opt in", false},
      {"http://192.168.1.4/", true, "http://192.168.1.4/", true},
      {"http://localhost./", false,
       "api target baseUrl host 'localhost.' is not loopback; set allowRemote: true to opt in", false},
      {"http://[::ffff:127.0.0.1]/", false,
       "api target baseUrl host '[::ffff:7f00:1]' is not loopback; set allowRemote: true to opt in",
       false},
      {"http://0.0.0.0/", false,
       "api target baseUrl host '0.0.0.0' is not loopback; set allowRemote: true to opt in", false},
      // What another parser reads as user info before 10.0.0.5 is the loopback host here.
      {"http://127.0.0.1:8080\\@10.0.0.5/", false, "http://127.0.0.1:8080\\@10.0.0.5/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base_url);
    auto result = validate_probe_base_url(c.base_url, c.allow_remote);
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind(), ErrorKind::InvalidParams);
      EXPECT_EQ(result.error().message(), c.expected);
    }
  }
}

TEST(ProbeBaseUrl, LoopbackSpellings) {
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "::1", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"127.0.0.2", "localhost.", "0.0.0.0", "[::ffff:7f00:1]", "", "::2"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace feature::api_target
