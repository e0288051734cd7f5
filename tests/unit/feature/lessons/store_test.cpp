/*
 * Checks how lessons are stored and listed, and the JSON text that holds their embeddings. The
 * conversion tests need no database; the others write lessons with upsert_agent_lesson and read
 * them back through list_agent_lessons, which filters by agent and task and returns the newest
 * first up to a limit. An embedding that cannot be read becomes an empty vector and does not fail
 * the listing.
 */
#include "feature/lessons/store.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/test_db.h"

namespace feature::lessons {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

AgentLesson make_lesson(std::string id, std::optional<std::string> agent,
                        std::optional<std::string> task, std::string created) {
  return {std::move(id), std::move(agent), "wf", std::move(task), "text", {0.5f}, std::move(created)};
}

std::vector<std::string> ids_of(const std::vector<AgentLesson>& lessons) {
  std::vector<std::string> ids;
  for (const auto& l : lessons) ids.push_back(l.id);
  return ids;
}

TEST(EmbeddingTextTest, ShortestRoundTripForm) {
  EXPECT_EQ(embedding_to_json({}), "[]");
  // Each number gets the fewest digits that still read back as the same float, so a third ends in
  // 4, and whole numbers keep their ".0".
  EXPECT_EQ(embedding_to_json({0.1f, -2.5f, 1.0f, 1.0f / 3.0f}), "[0.1,-2.5,1.0,0.33333334]");
  // JSON has no NaN, so it is written as null. Reading that text back gives an empty vector, since
  // a null element voids the whole array.
  EXPECT_EQ(embedding_to_json({1.0f, std::numeric_limits<float>::quiet_NaN()}), "[1.0,null]");

  // Every bit pattern that is a finite float reads back as the same bits.
  std::mt19937 bits(7);
  std::vector<float> values;
  while (values.size() < 20000) {
    std::uint32_t pattern = bits();
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    // NaN and infinity are skipped without being counted, so the loop still collects 20,000
    // values.
    if (std::isfinite(value)) values.push_back(value);
  }
  // The smallest subnormal and negative zero are added by hand, as random patterns are unlikely to
  // hit them.
  values.push_back(std::numeric_limits<float>::denorm_min());
  values.push_back(-0.0f);
  auto back = embedding_from_json(embedding_to_json(values));
  // The sizes must match before memcmp, which would otherwise read past the shorter vector.
  ASSERT_EQ(back.size(), values.size());
  // Bytes are compared because == treats -0.0 and 0.0 as equal and would hide a lost sign.
  EXPECT_EQ(std::memcmp(back.data(), values.data(), values.size() * sizeof(float)), 0);
}

TEST(EmbeddingTextTest, TextThatIsNoArrayOfNumbersReadsAsEmpty) {
  // One bad element or any trailing text empties the result; no partial vector is returned.
  for (const char* text : {"", "not json", "{}", "[1,\"2\"]", "[1,null]", "[1] x", "[[1]]"}) {
    EXPECT_THAT(embedding_from_json(text), IsEmpty()) << text;
  }
  EXPECT_THAT(embedding_from_json("[1, 2e0, -0.25]"), ElementsAre(1.0f, 2.0f, -0.25f));
}

using LessonStorageTest = test_support::DatabaseTest;

TEST_F(LessonStorageTest, RoundTripAndReplace) {
  const AgentLesson bare{"l1", std::nullopt, std::nullopt, std::nullopt, "lesson", {}, "c1"};
  ASSERT_TRUE(upsert_agent_lesson(*db_, bare).ok());
  auto listed = list_agent_lessons(*db_, std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  EXPECT_THAT(*listed, ElementsAre(bare));

  // Same id as before, so the list must hold this one lesson with every field replaced.
  const AgentLesson full{"l1", "agent", "wf", "T-1", "better", {0.1f, 0.2f, 0.3f}, "c2"};
  ASSERT_TRUE(upsert_agent_lesson(*db_, full).ok());
  listed = list_agent_lessons(*db_, std::nullopt, std::nullopt, 10);
  ASSERT_TRUE(listed.ok());
  EXPECT_THAT(*listed, ElementsAre(full));
}

TEST_F(LessonStorageTest, AHandEditedEmbeddingReadsAsEmpty) {
  // Raw SQL gets a broken embedding into the row, which upsert_agent_lesson would not write.
  test_support::exec_on_writer(*db_,
                          "INSERT INTO agent_lessons VALUES ('x', 'a', NULL, NULL, 'kept', "
                          "'[0.1, oops]', 'c');");
  auto listed = list_agent_lessons(*db_, "a", std::nullopt, 10);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_THAT((*listed)[0].embedding, IsEmpty());
  EXPECT_EQ((*listed)[0].text, "kept");
}

TEST_F(LessonStorageTest, FiltersAndTheEmptyTaskIdRule) {
  ASSERT_TRUE(upsert_agent_lesson(*db_, make_lesson("a-t1", "a", "T-1", "2024-01-04")).ok());
  ASSERT_TRUE(upsert_agent_lesson(*db_, make_lesson("a-none", "a", std::nullopt, "2024-01-03")).ok());
  ASSERT_TRUE(upsert_agent_lesson(*db_, make_lesson("b-t1", "b", "T-1", "2024-01-02")).ok());
  // Agent and task are stored as empty strings here, which differs from having none.
  ASSERT_TRUE(upsert_agent_lesson(*db_, make_lesson("blank", "", "", "2024-01-01")).ok());

  // The two filters treat an empty string differently. An empty task id means no task filter, so
  // it lists the same rows as nullopt, while an empty agent id is matched literally and finds just
  // "blank".
  const struct {
    std::optional<std::string_view> agent, task;
    std::vector<std::string> ids;
  } cases[] = {
      {std::nullopt, std::nullopt, {"a-t1", "a-none", "b-t1", "blank"}},
      {std::nullopt, "", {"a-t1", "a-none", "b-t1", "blank"}},
      {std::nullopt, "T-1", {"a-t1", "b-t1"}},
      {"a", std::nullopt, {"a-t1", "a-none"}},
      {"a", "", {"a-t1", "a-none"}},
      {"a", "T-1", {"a-t1"}},
      {"", std::nullopt, {"blank"}},
      {"c", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto listed = list_agent_lessons(*db_, c.agent, c.task, 100);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ(ids_of(*listed), c.ids) << (c.agent ? *c.agent : "-") << "/" << (c.task ? *c.task : "-");
  }
}

TEST_F(LessonStorageTest, TheLimitKeepsTheNewest) {
  for (int i = 0; i < 150; ++i) {
    char created[32];
    // Seconds since midnight as padded text: 149 becomes 00:02:29, so text order follows i. A
    // limit of 100 then keeps ids 149 down to 50.
    std::snprintf(created, sizeof created, "2024-01-01T00:%02d:%02d+00:00", i / 60, i % 60);
    ASSERT_TRUE(upsert_agent_lesson(*db_, make_lesson(std::to_string(i), "a", std::nullopt, created)).ok());
  }
  auto listed = list_agent_lessons(*db_, "a", std::nullopt, 100);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 100u);
  EXPECT_EQ(listed->front().id, "149");
  EXPECT_EQ(listed->back().id, "50");
  // A negative limit returns every row, as a negative LIMIT does in SQLite.
  EXPECT_EQ(list_agent_lessons(*db_, "a", std::nullopt, -1)->size(), 150u);
}

}  // namespace
}  // namespace feature::lessons
