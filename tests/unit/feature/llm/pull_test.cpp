#include "feature/llm/pull.h"

#include <gtest/gtest.h>

namespace feature::llm {
namespace {

TEST(StripAnsiTest, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\x1b[32mpulling\x1b[0m 10%", "pulling 10%"},
      {"  \x1b[1;34mdone\x1b[0m \t", "done"},
      {"\x1b[?25lpulling manifest", "anifest"},  // a non-colour escape swallows up to an "m"
      {"no m here \x1b[K", "no m here [K"},
      {"a\x07" "b\x7f" "c", "abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(LastProgressLineTest, Table) {
  struct Case {
    std::string in;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"pulling 10%\rpulling 20%\r", "pulling 20%"},
      {"pulling 10%\r\n\r\n", "pulling 10%"},
      {"\x1b[0m\r\x1b[32m\x1b[0m\n", std::nullopt},
      {"\x1b[2K\r", "[2K"},
      {"a\nb\r\x1b[33mc\x1b[0m", "c"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(last_progress_line(c.in), c.line) << c.in;
}

TEST(PullStatusStoreTest, BeginRefusesOnlyAnActivePullOfTheSameModel) {
  PullStatusStore store;
  EXPECT_TRUE(store.begin("a"));
  EXPECT_EQ(store.status_of("a"), (PullStatus{"a", "Pulling a\u2026", std::nullopt, true, false}));
  EXPECT_FALSE(store.begin("a"));
  EXPECT_TRUE(store.begin("b"));
  EXPECT_EQ(store.status_of("a"), std::nullopt) << "one record for all pulls";
  store.update(PullStatus{"b", "Model pull complete", std::nullopt, false, true});
  EXPECT_TRUE(store.begin("b"));
}

}  // namespace
}  // namespace feature::llm
