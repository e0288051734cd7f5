#include "infra/mcp/value_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/mcp/jsonrpc.h"

namespace infra::mcp {
namespace {

using jsonrpc::Value;

// The library's own reader is the reference: same tree, same member order, same messages.
TEST(ParseValue, BuildsWhatTheLibraryBuilds) {
  for (const char* text : {
           R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"a\"b\\u00e9\n"}]}})",
           R"({"z":1,"a":[true,false,null,-3,18446744073709551615,2.5e-3,{}],"m":{"k":[[]]}})",
           R"({"a":1,"b":2,"a":3})",  // the later value, where the first stood
           R"("\ud83d\ude00")", "  [ ]  ", "0",
       }) {
    Result<Value> read = parse_value(text, jsonrpc::kMaxDepth);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error().message();
    const Value expected = Value::parse(text);
    EXPECT_EQ(*read, expected) << text;
    EXPECT_EQ(read->dump(), expected.dump()) << text;
  }
}

TEST(ParseValue, FailsWithTheLibrarysMessage) {
  for (const char* text : {"", R"({"a":)", R"({"a":1,})", "[1] x", "\"\xff\"", "[-1e400]", "\"\\ud800\""}) {
    Result<Value> read = parse_value(text, jsonrpc::kMaxDepth);
    ASSERT_FALSE(read.ok()) << text;
    std::string expected;
    try {
      const Value parsed = Value::parse(text);
      ADD_FAILURE() << text << " read as " << parsed.dump();
    } catch (const nlohmann::json::exception& e) {
      expected = e.what();
    }
    ASSERT_NE(expected, "") << text;
    EXPECT_EQ(read.error().message(), expected.substr(expected.find("] ") + 2)) << text;
  }
}

TEST(ParseValue, RefusesAValueDeeperThanTheLimit) {
  auto nested = [](int arrays, const std::string& inner) {
    return std::string(arrays, '[') + inner + std::string(arrays, ']');
  };
  EXPECT_TRUE(parse_value(nested(4, "1"), 4).ok());
  EXPECT_TRUE(parse_value(nested(5, ""), 4).ok());  // an empty array holds no value
  EXPECT_TRUE(parse_value(nested(3, R"({"k":1})"), 4).ok());
  for (const std::string& text : {nested(5, "1"), nested(6, ""), nested(4, R"({"k":1})"),
                                  std::string(100000, '[')}) {
    Result<Value> read = parse_value(text, 4);
    ASSERT_FALSE(read.ok()) << text.substr(0, 20);
    EXPECT_EQ(read.error().message(), "recursion limit exceeded");
  }
}

}  // namespace
}  // namespace infra::mcp
