#include "infra/mcp/jsonrpc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/source_tree.h"

namespace infra::mcp::jsonrpc {
namespace {

struct ReadCase {
  const char* text;
  int kind;  // index into Message, or -1 for a failure
  std::int64_t failure_code;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.text; }

class ReadMessage : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadMessage, TellsTheKindOrWhyNot) {
  const ReadCase& c = GetParam();
  auto read = read_message(std::string_view(c.text));
  if (c.kind < 0) {
    ASSERT_TRUE(std::holds_alternative<ReadFailure>(read));
    EXPECT_EQ(std::get<ReadFailure>(read).code, c.failure_code) << std::get<ReadFailure>(read).message;
  } else {
    ASSERT_TRUE(std::holds_alternative<Message>(read)) << std::get<ReadFailure>(read).message;
    EXPECT_EQ(static_cast<int>(std::get<Message>(read).index()), c.kind);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadMessage,
    ::testing::Values(
        ReadCase{R"({"jsonrpc":"2.0","id":1,"method":"ping"})", 0, 0},
        ReadCase{R"({"jsonrpc":"2.0","id":"a","method":"tools/call","params":{"name":"x"}})", 0, 0},
        ReadCase{R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 1, 0},
        ReadCase{R"({"jsonrpc":"2.0","id":7,"result":{}})", 2, 0},
        ReadCase{R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"m"}})", 3, 0},
        ReadCase{R"({"jsonrpc":"2.0","id":1,"method":)", -1, kParseError},
        ReadCase{"", -1, kParseError},
        ReadCase{R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -1, kInvalidRequest},
        ReadCase{R"("ping")", -1, kInvalidRequest},
        ReadCase{R"({"id":1,"method":"ping"})", -1, kInvalidRequest},
        ReadCase{R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -1, kInvalidRequest},
        ReadCase{R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -1, kInvalidRequest},
        ReadCase{R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", -1, kInvalidRequest},
        ReadCase{R"({"jsonrpc":"2.0","id":1,"method":5})", -1, kInvalidRequest},
        ReadCase{R"({"jsonrpc":"2.0","id":1,"method":"m","params":"x"})", -1, kInvalidRequest},
        ReadCase{R"({"jsonrpc":"2.0","id":1})", -1, kInvalidRequest},
        ReadCase{R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})", -1,
                 kInvalidRequest},
        ReadCase{R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", -1, kInvalidRequest}));

// An id as the protocol's SDK reads it: a whole number a double holds exactly is an integer
// however it is written; any other number is no id. Empty: not read as a message.
TEST(ReadMessage, WholeNumberIdsReadAsIntegers) {
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "1"}, {"1e0", "1"}, {"-0.0", "0"}, {"-3.0", "-3"}, {"9007199254740991.0", "9007199254740991"},
      {"7", "7"}, {"18446744073709551615", "18446744073709551615"}, {"\"1\"", "\"1\""},
      {"1.5", ""}, {"1e300", ""}, {"9007199254740992.0", ""}, {"-1e300", ""}, {"null", ""}, {"[1]", ""}};
  for (const auto& [written, read] : cases) {
    for (const char* form : {R"({"jsonrpc":"2.0","id":%s,"result":{}})", R"({"jsonrpc":"2.0","id":%s,"method":"ping"})",
                             R"({"jsonrpc":"2.0","id":%s,"error":{"code":1,"message":"m"}})"}) {
      std::string text = form;
      text.replace(text.find("%s"), 2, written);
      auto got = read_message(text);
      if (*read == '\0') {
        const bool null_error = std::string_view(written) == "null" && text.find("error") != std::string::npos;
        EXPECT_EQ(std::holds_alternative<ReadFailure>(got), !null_error) << text;
        continue;
      }
      ASSERT_TRUE(std::holds_alternative<Message>(got)) << text;
      const Value id = std::visit([](const auto& m) -> Value {
        if constexpr (requires { m.id; }) {
          return m.id;
        } else {
          return nullptr;
        }
      }, std::get<Message>(got));
      EXPECT_EQ(id.dump(), read) << text;
      EXPECT_FALSE(id.is_number_float()) << text;
    }
  }
}

TEST(ReadBody, TellsAMessageFromABatchAndReadsTheBatchInItsOrder) {
  auto one = read_body(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", codec::TextRules::strict);
  ASSERT_TRUE(std::holds_alternative<Message>(one));

  auto body = read_body(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"n"},)"
                        R"({"jsonrpc":"2.0","id":"x","result":{}}])",
                        codec::TextRules::strict);
  ASSERT_TRUE(std::holds_alternative<Batch>(body));
  auto read = read_batch(std::get<Batch>(std::move(body)));
  ASSERT_TRUE((std::holds_alternative<std::vector<Message>>(read)));
  const auto& messages = std::get<std::vector<Message>>(read);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(method_of(messages[0]), "ping");
  EXPECT_EQ(method_of(messages[1]), "n");
  EXPECT_EQ(std::get<Result>(messages[2]).id, "x");
}

// Batches at the bound and past it, empty, and holding what is no message.
TEST(ReadBody, RefusesABatchWhole) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  auto batch_of = [&](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + ping;
    return text + "]";
  };
  const std::pair<std::string, std::string> cases[] = {
      {batch_of(kMaxBatch), ""},
      {batch_of(kMaxBatch + 1), "Invalid Request: Batch must not exceed 100 messages"},
      {"[]", "Invalid Request: empty batch"},
      {"[" + ping + ",[" + ping + "]]", kBatchesNotSupported},
      {"[" + ping + R"(,{"jsonrpc":"2.0","id":1.5,"method":"ping"}])", "Invalid Request: id must be a string or an integer"},
      {"[" + ping + ",7]", "Invalid Request: expected a JSON-RPC message object"},
  };
  for (const auto& [text, refusal] : cases) {
    auto body = read_body(text, codec::TextRules::strict);
    ASSERT_TRUE(std::holds_alternative<Batch>(body)) << text;
    auto read = read_batch(std::get<Batch>(std::move(body)));
    if (refusal.empty()) {
      ASSERT_TRUE((std::holds_alternative<std::vector<Message>>(read))) << text;
      EXPECT_EQ(std::get<std::vector<Message>>(read).size(), kMaxBatch);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ReadFailure>(read)) << text;
    EXPECT_EQ(std::get<ReadFailure>(read).code, kInvalidRequest);
    EXPECT_EQ(std::get<ReadFailure>(read).message, refusal);
  }
  // A message alone is read as read_message reads it; an array never is one.
  EXPECT_EQ(std::get<ReadFailure>(read_message("[" + ping + "]")).message, kBatchesNotSupported);
}

// Found by fuzzing: a number beyond a double's range escaped the reader as an exception, which
// the transport answered with an empty 500.
TEST(ReadMessage, NumberOverflowIsAParseError) {
  std::ifstream file(test_support::fixtures_dir() + "/infra/mcp/number_overflow.txt", std::ios::binary);
  const std::string reproducer((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(reproducer.empty());
  for (const std::string& text : {reproducer, std::string(R"({"jsonrpc":"2.0","id":1,"method":"m","params":[-1e400]})")}) {
    auto read = read_message(text);
    ASSERT_TRUE(std::holds_alternative<ReadFailure>(read)) << text;
    EXPECT_EQ(std::get<ReadFailure>(read).code, kParseError);
    EXPECT_EQ(std::get<ReadFailure>(read).message.rfind("Parse error: number overflow parsing '", 0), 0u)
        << std::get<ReadFailure>(read).message;
  }
}

TEST(ReadMessage, RefusesDeepNestingWithoutCrashing) {
  std::string text = R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":)";
  text += std::string(100000, '[');
  auto read = read_message(text);
  ASSERT_TRUE(std::holds_alternative<ReadFailure>(read));
  EXPECT_EQ(std::get<ReadFailure>(read).code, kParseError);
}

TEST(WriteMessage, KeepsMemberOrderAndReadsBack) {
  Value params = Value::object();
  params["z"] = 1;
  params["a"] = "\xff";  // not UTF-8: replaced, not fatal
  const std::string text = write(Request{Value(3), "tools/call", params});
  EXPECT_EQ(text.find(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"z":1,"a":)"), 0u);
  auto back = read_message(text);
  ASSERT_TRUE(std::holds_alternative<Message>(back));
  EXPECT_EQ(method_of(std::get<Message>(back)), "tools/call");

  EXPECT_EQ(write(error(nullptr, kInvalidParams, "bad")),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"bad"}})");
  EXPECT_EQ(write(Notification{"notifications/initialized", std::nullopt}),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(write(result("x", Value::object())), R"({"jsonrpc":"2.0","id":"x","result":{}})");
}

}  // namespace
}  // namespace infra::mcp::jsonrpc
