#include "app/router.h"

#include <gtest/gtest.h>

#include "feature/app_context.h"

namespace app {
namespace {

using feature::AppContext;
using infra::AppError;
using infra::Result;

class ThrowingCommand final : public rpc::commands::Command {
 public:
  std::string_view method() const override { return "boom"; }
  Result<nlohmann::json> execute(const nlohmann::json&, const AppContext&,
                                 const rpc::commands::CallContext&) const override {
    throw std::runtime_error("exploded");
  }
};

class EchoCommand final : public rpc::commands::Command {
 public:
  std::string_view method() const override { return "echo"; }
  Result<nlohmann::json> execute(const nlohmann::json& params, const AppContext&,
                                 const rpc::commands::CallContext&) const override {
    if (params.is_string() && params == "fail") return AppError::storage("disk full");
    return params;
  }
};

CommandRegistry registry_with_commands() {
  CommandRegistry registry;
  registry.register_command(std::make_unique<ThrowingCommand>());
  registry.register_command(std::make_unique<EchoCommand>());
  return registry;
}

TEST(RouterTest, HandlerWrapsResultsErrorsAndEscapedExceptions) {
  const CommandRegistry registry = registry_with_commands();
  const AppContext c;
  struct Case {
    std::string method;
    nlohmann::json params;
    std::optional<nlohmann::json> id;
    std::string text;
  };
  const Case cases[] = {
      {"echo", {{"b", 1}, {"a", {{"z", 1}, {"y", 2}}}}, 7,
       R"({"jsonrpc":"2.0","id":7,"result":{"a":{"y":2,"z":1},"b":1}})"},
      {"echo", "fail", "x", R"({"jsonrpc":"2.0","id":"x","error":{"code":1001,"message":"disk full"}})"},
      {"nope", nullptr, std::nullopt, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"nope"}})"},
      {"boom", nullptr, nlohmann::json::array({1}),
       R"({"jsonrpc":"2.0","id":[1],"error":{"code":-32603,"message":"exploded"}})"},
      {"echo", nullptr, nlohmann::json{{"k", "v"}}, R"({"jsonrpc":"2.0","id":{"k":"v"},"result":null})"},
  };
  for (const auto& cs : cases) {
    JsonRpcRequest req{"2.0", cs.id, cs.method, cs.params};
    EXPECT_EQ(rpc_handler(registry, c, std::move(req), CallContext{infra::never_stops()}).to_json(), cs.text);
  }
}

TEST(RouterTest, ResponseTextReplacesInvalidUtf8) {
  auto r = JsonRpcResponse::success(std::nullopt, nlohmann::json{{"t", "a\xff"}});
  EXPECT_EQ(r.to_json(), "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{\"t\":\"a\xef\xbf\xbd\"}}");
}

TEST(RouterTest, DecodesTheEnvelopeOrRefusesIt) {
  struct Case {
    std::string_view body;
    unsigned status;  // 0: decoded
    std::string_view text;
  };
  const std::string shape = "Failed to deserialize the JSON body into the target type: ";
  const std::string syntax = "Failed to parse the request body as JSON: ";
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":1},"x":0})", 0, ""},
      {R"(["2.0",null,"ping"])", 0, ""},
      {"", 400, "EOF while parsing a value at line 1 column 0"},
      {R"({"jsonrpc":"2.0","method":"ping"} [])", 400, "trailing characters at line 1 column 35"},
      {R"({"jsonrpc":"2.0","id":1})", 422, "missing field `method` at line 1 column 24"},
      {R"({"jsonrpc":"2.0","method":5})", 422, "method: invalid type: integer `5`, expected a string at line 1 column 27"},
      {R"({"jsonrpc":"2.0","method":"a","method":"b"})", 422, "duplicate field `method` at line 1 column 38"},
      {R"([{"jsonrpc":"2.0","method":"ping"}])", 422, "[0]: invalid type: map, expected a string at line 1 column 2"},
      {R"(["2.0",1])", 422, "invalid length 2, expected struct JsonRpcRequest with 4 elements at line 1 column 9"},
      {R"(["2.0"])", 422, "invalid length 1, expected struct JsonRpcRequest with 4 elements at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto out = decode_rpc_request(c.body);
    if (c.status == 0) {
      EXPECT_TRUE(std::holds_alternative<JsonRpcRequest>(out)) << c.body;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<http::Response>(out)) << c.body;
    const auto& r = std::get<http::Response>(out);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, (c.status == 400 ? syntax : shape) + std::string(c.text)) << c.body;
  }
}

TEST(RouterTest, IdParamsAndJsonrpcAreTakenAsSent) {
  auto out = decode_rpc_request(R"({"jsonrpc":"1.0","id":{"b":[1]},"method":"m","params":[1,"x"]})");
  auto& req = std::get<JsonRpcRequest>(out);
  EXPECT_EQ(req.jsonrpc, "1.0");
  EXPECT_EQ(req.id, nlohmann::json({{"b", {1}}}));
  EXPECT_EQ(req.params, nlohmann::json({1, "x"}));

  auto bare = std::get<JsonRpcRequest>(decode_rpc_request(R"({"jsonrpc":"2.0","id":null,"method":"m"})"));
  EXPECT_FALSE(bare.id.has_value());
  EXPECT_TRUE(bare.params.is_null());
}

}  // namespace
}  // namespace app
