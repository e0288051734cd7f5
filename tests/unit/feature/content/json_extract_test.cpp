#include "feature/content/json_extract.h"

#include <chrono>

#include <gtest/gtest.h>

namespace feature::content {
namespace {

struct Case {
  std::string text;
  std::string result;  // the JSON candidate, or the error message
  bool ok;
};

TEST(JsonExtractTest, CutsTheCandidateOrNamesTheFault) {
  const Case cases[] = {
      {" \n\t\r\n ", "payload is empty", false},
      {"\n  {\"a\": 1}\n\n", "{\"a\": 1}", true},
      {"{\"a\": 1} and that is all.", "{\"a\": 1} and that is all.", true},
      {"Here it is:\n```json\n{\"a\": 1}\n```\nEnjoy.", "{\"a\": 1}", true},
      {"```{\"a\": 1}```", "{\"a\": 1}", true},
      {"```json {\"a\": 1}```", "json {\"a\": 1}", true},
      {"```json\r\n{\"a\": 1}\r\n```\r\n", "{\"a\": 1}", true},
      {"```\n\n\n  {\"a\": 1}\n```", "{\"a\": 1}", true},
      // The closing fence is the last one: inner blocks stay.
      {"```json\n{\"a\": 1}\n```\ntext\n```json\n{\"b\": 2}\n```", "{\"a\": 1}\n```\ntext\n```json\n{\"b\": 2}", true},
      {"```json\n", "unclosed JSON code fence", false},
      {"```json\n{\"a\": 1}", "unclosed JSON code fence", false},
      {"```json\n```", "JSON code fence is empty", false},
      {"```json\n \r\n ```", "JSON code fence is empty", false},
      {"Just some prose.", "payload is not valid JSON", false},
      {"The object {\"a\": 1} sits in the middle.", "payload is not valid JSON", false},
      {"[1, 2]", "payload is not valid JSON", false},
      {"```\n[1, 2]\n```", "[1, 2]", true},
      {"\u00a0\u3000{}\u2003", "{}", true},
  };
  for (const Case& c : cases) {
    infra::Result<std::string> got = extract_json_payload(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.result) << c.text;
    } else {
      EXPECT_EQ(got.error().kind(), infra::ErrorKind::InvalidParams);
      EXPECT_EQ(got.error().message(), c.result) << c.text;
    }
  }
}

TEST(JsonExtractTest, LongRunsOfBackticksAreAnsweredAtOnce) {
  const std::size_t size = 2u << 20;
  std::string pairs = "```json\n";
  while (pairs.size() < size) pairs += "`` ";  // never three in a row: no closing fence
  const std::string texts[] = {std::string(size, '`'), pairs, "```\n" + std::string(size, '{')};
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& text : texts) (void)extract_json_payload(text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(extract_json_payload(texts[1]).error().message(), "unclosed JSON code fence");
  EXPECT_EQ(extract_json_payload(texts[2]).error().message(), "unclosed JSON code fence");
}

}  // namespace
}  // namespace feature::content
