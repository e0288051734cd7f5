#include "infra/log.h"

#include <gtest/gtest.h>

namespace infra::log {
namespace {

TEST(LogTest, FieldsThatCouldForgeALineAreQuoted) {
  EXPECT_EQ(format_event("sidecar listening", {{"port", 4711}}), "sidecar listening port=4711");
  EXPECT_EQ(format_event("m", {{"path", "/tmp/a b"}}), "m path=\"/tmp/a b\"");
  EXPECT_EQ(format_event("m", {{"method", "x\nINFO fake"}}), "m method=\"x\\nINFO fake\"");
  EXPECT_EQ(format_event("m", {{"v", "a\"b"}, {"w", ""}}), "m v=\"a\\\"b\" w=\"\"");
  EXPECT_EQ(format_event("m", {{"v", "k=v"}}), "m v=\"k=v\"");
  EXPECT_EQ(format_event("m", {{"v", std::string_view("\x01", 1)}}), "m v=\"\\u0001\"");
  EXPECT_EQ(format_event("m", {{"v", "caf\xff"}}), "m v=\"caf\xef\xbf\xbd\"");
}

TEST(LogTest, FilterIsValidOnlyWhenEveryPartParses) {
  struct Case {
    std::string_view filter;
    bool valid;
  };
  const Case cases[] = {
      {"info", true}, {"DEBUG", true}, {"warn", true}, {"corvane_sidecar=info", true},
      {"info,corvane_sidecar=debug", true}, {"off", true}, {"", false}, {"loud", false},
      {"info,x=loud", false}, {"a=b=info", false}, {"=", false}, {",", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_filter(c.filter), c.valid) << c.filter;
}

}  // namespace
}  // namespace infra::log
