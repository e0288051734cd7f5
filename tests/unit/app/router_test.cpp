/*
 * Sends JSON-RPC requests through a registry of three small commands and compares whole answers
 * byte by byte. A body goes into decode_rpc_request, which gives either an RpcCall or a finished
 * http::Response. The method name is then looked up in the registry, and rpc_answer turns the
 * command, or the null pointer of an unknown name, into the answer text. The three commands cover
 * an escaped exception, an echoed JSON value and a typed record. The last tests build a response
 * or decode an envelope without running a command.
 */
#include "app/router.h"

#include <gtest/gtest.h>

#include "feature/app_context.h"
#include "rpc/commands/params_command.h"
#include "support/app_context.h"

namespace app {
namespace {

using feature::AppContext;
using infra::AppError;
using infra::Result;

// Throws where a command would normally return an AppError. The "boom" case expects the exception
// to come back as code -32603 with its what() text as the message.
class ThrowingCommand final : public rpc::commands::Command {
 public:
  std::string_view method() const override { return "boom"; }
  Result<nlohmann::json> execute(const nlohmann::json&, const AppContext&,
                                 const rpc::commands::CallContext&) const override {
    throw std::runtime_error("exploded");
  }
};

// Hands its params back unchanged, so an answer shows what happened to them on the way. The string
// "fail" is the one input that gives an error, a storage error answered with code 1001.
class EchoCommand final : public rpc::commands::Command {
 public:
  std::string_view method() const override { return "echo"; }
  Result<nlohmann::json> execute(const nlohmann::json& params, const AppContext&,
                                 const rpc::commands::CallContext&) const override {
    if (params.is_string() && params == "fail") return AppError::storage("disk full");
    return params;
  }
};

// A command whose result is a record, declared out of key order.
struct Sum {
  std::int64_t total = 0;
  std::string label;
  std::optional<std::string> note;
  // The record is built on the first call and then shared, since the static local lives until the
  // program ends and callers get a reference. Its order is total, label, note, while the expected
  // answers have label, note, total.
  static const codec::Record<Sum>& record() {
    static const codec::Record<Sum> r{"Sum", {
        codec::required("total", &Sum::total),
        codec::required("label", &Sum::label),
        codec::optional("note", &Sum::note, codec::Absent::write_null),
    }};
    return r;
  }
};

struct SumParams {
  std::vector<std::int64_t> values;
  // Stays "sum" when the params have no label, and also when they send a null one.
  std::string label = "sum";
  static const codec::Record<SumParams>& record() {
    static const codec::Record<SumParams> r{"SumParams", {
        codec::required("values", &SumParams::values),
        codec::defaulted("label", &SumParams::label),
    }};
    return r;
  }
};

// ParamsCommand decodes the JSON before run() is called, so params of the wrong type, such as
// "values":"x", are answered with -32602 and never reach the code below.
class SumCommand final : public rpc::commands::ParamsCommand<SumParams, Sum> {
 public:
  std::string_view method() const override { return "sum"; }

 protected:
  Result<Sum> run(SumParams params, const AppContext&, const rpc::commands::CallContext&) const override {
    // An empty array decodes without error, so this rule has to be checked here. It gives the same
    // code, -32602, as a failed decode.
    if (params.values.empty()) return AppError::invalid_params("nothing to add");
    // The label is moved out of params, of which only values is read afterwards. The note stays
    // empty and is written as null, not left out.
    Sum sum{0, std::move(params.label), std::nullopt};
    for (auto v : params.values) sum.total += v;
    return sum;
  }
};

// Ownership of each command passes to the registry. The pointers that find() gives are valid only
// while that registry lives, so each test keeps it in a local for its whole body.
CommandRegistry registry_with_commands() {
  CommandRegistry registry;
  registry.register_command(std::make_unique<ThrowingCommand>());
  registry.register_command(std::make_unique<EchoCommand>());
  registry.register_command(std::make_unique<SumCommand>());
  return registry;
}

TEST(RouterTest, HandlerWrapsResultsErrorsAndEscapedExceptions) {
  const CommandRegistry registry = registry_with_commands();
  const auto context = test_support::make_app_context();
  const AppContext& c = *context;
  struct Case {
    std::string method;
    nlohmann::json params;
    std::optional<nlohmann::json> id;
    std::string text;
  };
  // The id is returned as whatever JSON it was: number, string, array or object, and null when
  // there is none. The first case gives b before a, at both levels the answer has its keys sorted.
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
    // For "nope" find() gives a null pointer, which rpc_answer takes as an unknown method: code
    // -32601 with the method name as the message.
    const JsonRpcRequest req{"2.0", cs.id, cs.method, codec::JsonNode(cs.params)};
    EXPECT_EQ(rpc_answer(registry.find(cs.method), c, req, CallContext{infra::never_stops()}), cs.text);
  }
}

// From the body's text to the answer's: a record result is written sorted by key, as its value
// would be, and the params are read from the body as a value (the later of two equal keys).
TEST(RouterTest, AnswersBodiesWithTheBytesOfTheirValues) {
  const CommandRegistry registry = registry_with_commands();
  const auto context = test_support::make_app_context();
  const AppContext& c = *context;
  // Each pair is a body and its answer. An array body is read by position as jsonrpc, id, method,
  // params, and params may be positional too: in [[4,5]] the first element is values, so the total
  // is 9. With "values" given as [1] and then [2,3], the total is 5. Method names are
  // case-sensitive, so "Sum" is not found.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"jsonrpc":"2.0","id":3,"method":"sum","params":{"values":[1,2],"label":"x"}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"label":"x","note":null,"total":3}})"},
      {R"(["2.0","a","sum",[[4,5]]])", R"({"jsonrpc":"2.0","id":"a","result":{"label":"sum","note":null,"total":9}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"sum","params":{"values":[1],"values":[2,3],"label":null}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"label":"sum","note":null,"total":5}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"sum","params":{"values":"x"}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid type: string \"x\", expected a sequence"}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"sum","params":{"values":[]}})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"nothing to add"}})"},
      {R"({"jsonrpc":"2.0","method":"echo","params":{"b":{"d":1,"c":[]},"a":"\u00e9"}})",
       R"({"jsonrpc":"2.0","id":null,"result":{"a":"é","b":{"c":[],"d":1}}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"Sum"})", R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Sum"}})"},
  };
  for (const auto& [body, text] : cases) {
    auto decoded = decode_rpc_request(body);
    ASSERT_TRUE(std::holds_alternative<RpcCall>(decoded)) << body;
    // This refers into decoded, which must therefore stay alive and unchanged until the end of the
    // loop body.
    const JsonRpcRequest& request = std::get<RpcCall>(decoded).request;
    const auto* command = registry.find(request.method);
    EXPECT_EQ(rpc_answer(command, c, request, CallContext{infra::never_stops()}), text) << body;
    // The unknown method has had its answer checked above, and there is nothing to execute.
    if (command == nullptr) continue;
    // execute(), the tool steps' road, gives the value of the same text.
    auto value = command->execute(request.params.value(), c, CallContext{infra::never_stops()});
    // Failed calls have no value to compare. For the others the compact text of the value must
    // appear inside the answer, so both ways of running a command agree on the bytes.
    if (value.ok()) {
      EXPECT_NE(std::string(text).find(codec::to_compact(*value)), std::string::npos) << body;
    }
  }
}

TEST(RouterTest, ResponseTextReplacesInvalidUtf8) {
  // The byte 0xff cannot occur in UTF-8, and a strict JSON dump would throw on it. The answer
  // carries U+FFFD in its place, the bytes ef bf bd.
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
  // Text that is not JSON gets status 400, and JSON of the wrong shape gets 422. Columns count
  // from 1: in the second refused body the object ends at column 33, a space follows, and the
  // stray bracket is at 35. An unknown key such as "x" is ignored, and a positional envelope may
  // stop after the method, but not before it.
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
      EXPECT_TRUE(std::holds_alternative<RpcCall>(out)) << c.body;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<http::Response>(out)) << c.body;
    const auto& r = std::get<http::Response>(out);
    EXPECT_EQ(r.status, c.status) << c.body;
    // The prefix depends on the status, so a case lists only the part of the message that is its
    // own.
    EXPECT_EQ(r.body, (c.status == 400 ? syntax : shape) + std::string(c.text)) << c.body;
  }
}

TEST(RouterTest, IdParamsAndJsonrpcAreTakenAsSent) {
  auto out = decode_rpc_request(R"({"jsonrpc":"1.0","id":{"b":[1]},"method":"m","params":[1,"x"]})");
  // A reference into out, like req below it, so out has to outlive both.
  const RpcCall& call = std::get<RpcCall>(out);
  const JsonRpcRequest& req = call.request;
  EXPECT_EQ(req.jsonrpc, "1.0");
  // The inner braces make the array [1] and the outer ones an object with the key b, the same
  // value as in the body.
  EXPECT_EQ(req.id, nlohmann::json({{"b", {1}}}));
  EXPECT_EQ(req.params.value(), nlohmann::json({1, "x"}));
  // The params are the document's own node, not a copy of it.
  EXPECT_NE(call.document.span(req.params.value()), nullptr);

  // std::get on a temporary moves the call out, so bare owns its document and request. A null id
  // reads as no id at all, and absent params read as null.
  auto bare = std::get<RpcCall>(decode_rpc_request(R"({"jsonrpc":"2.0","id":null,"method":"m"})"));
  EXPECT_FALSE(bare.request.id.has_value());
  EXPECT_TRUE(bare.request.params.value().is_null());
}

}  // namespace
}  // namespace app
