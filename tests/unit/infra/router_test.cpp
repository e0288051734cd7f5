#include "infra/router.h"

#include <gtest/gtest.h>

#include "infra/context.h"

namespace infra {
namespace {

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

AppContext context_with_commands() {
  AppContext c;
  c.registry.register_command(std::make_unique<ThrowingCommand>());
  c.registry.register_command(std::make_unique<EchoCommand>());
  return c;
}

TEST(RouterTest, HandlerWrapsResultsErrorsAndEscapedExceptions) {
  AppContext c = context_with_commands();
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
    EXPECT_EQ(rpc_handler(c, std::move(req), {}).to_json(), cs.text);
  }
}

TEST(RouterTest, ResponseTextReplacesInvalidUtf8) {
  auto r = JsonRpcResponse::success(std::nullopt, nlohmann::json{{"t", "a\xff"}});
  EXPECT_EQ(r.to_json(), "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":{\"t\":\"a\xef\xbf\xbd\"}}");
}

}  // namespace
}  // namespace infra
