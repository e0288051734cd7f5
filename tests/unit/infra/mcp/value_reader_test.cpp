#include "infra/mcp/value_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "infra/mcp/jsonrpc.h"
#include "support/sizes.h"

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

// A tool's answer of the sizes around the pieces a stdio server's output is read in (64 KiB)
// and of an answer people get (100 KB), escapes among its text: the text reads back exactly.
TEST(ParseValue, AnAnswerOfAnySizeReadsBackExactly) {
  std::vector<std::size_t> sizes = test_support::sizes_around({64 * 1024});
  sizes.push_back(100 * 1000);
  for (std::size_t n : sizes) {
    std::string text = test_support::patterned(n);
    for (std::size_t i = 0; i < text.size(); i += 501) text[i] = i % 2 ? '\n' : '"';
    const std::string message = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)" +
                                Value(text).dump() + "}]}}";
    auto read = parse_value(message, 64);
    ASSERT_TRUE(read.ok()) << n;
    EXPECT_TRUE((*read)["result"]["content"][0]["text"] == text) << n;
  }
}

}  // namespace
}  // namespace infra::mcp
