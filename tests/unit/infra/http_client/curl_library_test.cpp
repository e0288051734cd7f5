/*
 * Checks how a CurlLibrary behaves when its shared object is missing, is some other library, or is
 * asked for by eight threads at once. The tests pass their own library object to
 * HttpClient::create and authority_of, so a failed load shows up in what those calls return.
 * Loading waits for the first call that needs it, which is why creating a client succeeds even
 * with a bad name.
 */
#include "infra/http_client/curl_library.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "infra/http_client/http_client.h"

namespace infra::http_client {
namespace {

// A library that cannot be used is an error of each call that needs it, never a crash, and the
// same error every time.
TEST(CurlLibraryTest, AnUnusableLibraryFailsEachCallThatNeedsIt) {
  struct Case {
    const char* soname;
    const char* why;
  };
  const Case cases[] = {
      {"libcorvane-no-such-curl.so.4", "libcorvane-no-such-curl.so.4: cannot open shared object"},
      // Loads, but is not libcurl.
      {"libc.so.6", "libc.so.6: it has no function curl_global_init"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    CurlLibrary library(c.soname);
    Result<HttpClient> client = HttpClient::create({}, library);
    ASSERT_TRUE(client.ok()) << "a client is made without loading the library";

    // The second round uses the same client and library object, so a failed load must not leave
    // anything behind that passes for a loaded one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Result<HttpResponse> response = client->send(HttpRequest::get("http://127.0.0.1:1/"), {});
      ASSERT_FALSE(response.ok());
      EXPECT_EQ(response.error().kind(), ErrorKind::Internal);
      const std::string& message = response.error().message();
      EXPECT_TRUE(message.starts_with("cannot load the HTTP library ")) << message;
      EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
    Result<Authority> authority = authority_of("http://127.0.0.1:8080/", library);
    ASSERT_FALSE(authority.ok());
    EXPECT_NE(authority.error().message().find(c.why), std::string::npos)
        << authority.error().message();
  }
}

TEST(CurlLibraryTest, ThreadsAskingAtOnceShareOneLoadedLibrary) {
  CurlLibrary library(kCurlSoname);
  // Each thread writes its own slot, so no lock is needed; a failed call leaves its slot null.
  std::vector<const CurlApi*> seen(8, nullptr);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : seen) {
      threads.emplace_back([&library, &slot] {
        Result<const CurlApi*> api = library.api();
        if (api.ok()) slot = *api;
      });
    }
  }
  // Without this check eight failed loads would compare equal and pass.
  ASSERT_NE(seen[0], nullptr);
  for (const CurlApi* api : seen) EXPECT_EQ(api, seen[0]);
  Result<Authority> authority = authority_of("http://user@127.0.0.1/x", library);
  ASSERT_TRUE(authority.ok()) << authority.error().message();
  // The URL names no port, so this is the default of http.
  EXPECT_EQ(authority->port, 80);
  EXPECT_TRUE(authority->has_credentials);
}

}  // namespace
}  // namespace infra::http_client
