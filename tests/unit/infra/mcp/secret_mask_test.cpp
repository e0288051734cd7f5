#include "infra/mcp/secret_mask.h"

#include <gtest/gtest.h>

namespace infra::mcp {
namespace {

McpServerDefinition server(std::optional<std::string> url, std::map<std::string, std::string> headers = {}) {
  McpServerDefinition d;
  d.id = "s";
  d.transport = "http";
  d.url = std::move(url);
  d.headers = std::move(headers);
  return d;
}

TEST(SecretMaskTest, EveryCredentialIsMaskedWhereverItStands) {
  const SecretMask mask = server_mask(server("http://al%69ce:pw%2FSECRET@127.0.0.1:9/mcp",
                               {{"authorization", "Bearer  tok-123"},
                                {"Proxy-Authorization", "Basic cHJveHk="},
                                {"X-Client", "corvane sidecar-ui"},
                                {"X-Key", "tok-12"},
                                {"X-Version", "1"},
                                {"X-Debug", "true"},
                                {"X-Empty", ""}}));
  struct Case {
    std::string text, masked;
  };
  const Case cases[] = {
      {"HTTP 401 Unauthorized: got Bearer  tok-123", "HTTP 401 Unauthorized: got ***"},
      // The token of an authorization header alone, as a server may quote it; the longer of
      // two credentials that begin at one place goes whole.
      {"tok-123 tok-12 tok-1", "*** *** tok-1"},
      {"Bearer  tok-123Bearer  tok-123", "******"},
      {"proxy refused cHJveHk=", "proxy refused ***"},
      // Other headers' values are masked whole, never word by word.
      {"client sidecar-ui", "client sidecar-ui"},
      // The URL's password as written, decoded, and as the Basic credentials sent for it.
      {"pw%2FSECRET / pw/SECRET", "*** / ***"},
      {"Authorization: Basic YWxpY2U6cHcvU0VDUkVU", "Authorization: ***"},
      {"YWxpY2U6cHcvU0VDUkVU alice:pw/SECRET", "*** ***"},
      // Values too short to be credentials are left where they stand.
      {"version 1 is true", "version 1 is true"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mask.apply(c.text), c.masked) << c.text;
  // The widest quote read, the Basic credentials sent for the URL as HTML hex entities of six
  // digits with an escaped line break between each two, is masked whole and fits in longest().
  const std::string sent = "Basic YWxpY2U6cHcvU0VDUkVU";
  std::string widest;
  for (char c : sent) {
    if (!widest.empty()) widest += "&#x00000D;&#x00000A;";
    widest += "&#x0000" + std::string(1, "0123456789ABCDEF"[c >> 4]) + "0123456789ABCDEF"[c & 15] + ";";
  }
  EXPECT_EQ(mask.apply(widest), "***");
  EXPECT_GE(mask.longest(), widest.size());
}

TEST(SecretMaskTest, EveryTextOfAMessageReadIsMasked) {
  const SecretMask mask = server_mask(server("http://127.0.0.1:9/mcp", {{"Authorization", "Bearer t"}}));
  using jsonrpc::Value;
  struct Case {
    const char* read;
    Value masked;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":"Bearer t","result":{"content":[{"type":"text","text":"got Bearer t"}],
           "Bearer t":["Bearer t",1,null]}})",
       Value{{"jsonrpc", "2.0"}, {"id", "***"},
             {"result",
              {{"content", {{{"type", "text"}, {"text", "got ***"}}}}, {"Bearer t", {"***", 1, nullptr}}}}}},
      {R"({"jsonrpc":"2.0","id":1,
           "error":{"code":-32602,"message":"Unknown tool: Bearer t","data":"Bearer t"}})",
       Value{{"jsonrpc", "2.0"}, {"id", 1},
             {"error", {{"code", -32602}, {"message", "Unknown tool: ***"}, {"data", "***"}}}}},
      {R"({"jsonrpc":"2.0","id":"Bearer t","method":"Bearer t","params":{"q":"Bearer t"}})",
       Value{{"jsonrpc", "2.0"}, {"id", "***"}, {"method", "Bearer t"}, {"params", {{"q", "***"}}}}},
      {R"({"jsonrpc":"2.0","method":"notifications/message","params":["Bearer t"]})",
       Value{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {"***"}}}},
  };
  for (const Case& c : cases) {
    auto read = jsonrpc::read_message(c.read);
    ASSERT_TRUE(std::holds_alternative<jsonrpc::Message>(read)) << c.read;
    auto& message = std::get<jsonrpc::Message>(read);
    apply_mask(mask, message);
    EXPECT_EQ(jsonrpc::to_value(message), c.masked) << c.read;
  }
}

TEST(SecretMaskTest, AServerWithoutCredentialsMasksNothing) {
  for (const char* url : {"http://127.0.0.1:9/mcp", "http://user@host/", "http://user:@host/", "no url at all"}) {
    const SecretMask mask = server_mask(server(url));
    EXPECT_EQ(mask.apply("user host 127.0.0.1 : @"), "user host 127.0.0.1 : @") << url;
    EXPECT_EQ(mask.longest(), 0u) << url;
  }
  EXPECT_EQ(server_mask(server(std::nullopt)).apply("x"), "x");
}

}  // namespace
}  // namespace infra::mcp
