/*
 * Checks the text of past lessons that is put into a prompt. Lessons are stored in a temporary
 * database, the fake server supplies the query's embedding, and find_lessons_for_prompt filters by
 * agent and task, ranks by cosine similarity and joins the survivors as "- " entries. A query that
 * cannot be embedded gives an empty text, not an error.
 */
#include "feature/lessons/search.h"

#include <cmath>

#include <gtest/gtest.h>

#include "feature/lessons/store.h"
#include "feature/llm/embed.h"
#include "support/fake_ollama.h"
#include "support/test_db.h"

namespace feature::lessons::search {
namespace {

using nlohmann::json;

class FindLessonsTest : public testing_support::FakeOllamaTest {
 protected:
  void SetUp() override {
    FakeOllamaTest::SetUp();
    storage_ = test_support::open_initialized((dir_.path() / "d.db").string());
    ASSERT_TRUE(storage_);
    // The default query vector, against which the scores in these tests are measured.
    embed_query({1, 0});
  }
  void embed_query(const json& vector) {
    fake_->set_route("/api/embeddings", {{"json", {{"embedding", vector}}}});
  }
  // Lessons of agent "a" and task "T" unless said otherwise; a later `minute` is newer.
  void add(const std::string& text, std::vector<float> embedding, int minute,
           std::optional<std::string> agent = "a", std::optional<std::string> task = "T") {
    // The minute is padded to two digits so that the timestamps sort as text in the order of time.
    AgentLesson lesson{"id-" + text, agent, "wf", task, text, std::move(embedding),
                       "2026-01-01T10:" + std::string(minute < 10 ? "0" : "") +
                           std::to_string(minute) + ":00+00:00"};
    ASSERT_TRUE(feature::lessons::upsert_agent_lesson(*storage_, lesson).ok());
  }
  std::string find(std::size_t top_k = 3, std::optional<std::string_view> agent = "a",
                   std::optional<std::string_view> task = "T") {
    // A failed search returns a marker, so it cannot pass for an empty result. ASSERT macros
    // cannot be used here because the function returns a value.
    auto text = find_lessons_for_prompt(*storage_, "the query", agent, task, top_k, endpoints_, {});
    EXPECT_TRUE(text.ok()) << text.error().message();
    return text.ok() ? *text : "<error>";
  }

  test_support::TempDir dir_;
  std::shared_ptr<infra::storage::sqlite::Database> storage_;
};

TEST_F(FindLessonsTest, RanksByScoreTiesNewestFirstAndCutsAtTopK) {
  // Against (1, 0) the scores are 1 for "best", about 0.89 for "multi\nline", about 0.71 for both
  // ties and 0 for "orthogonal". Vectors that are empty or of another length are left out.
  add("best", {1, 0}, 1);
  add("tie old", {1, 1}, 2);
  add("tie new", {1, 1}, 3);
  add("multi\nline", {1, 0.5}, 4);
  add("orthogonal", {0, 1}, 5);
  add("no embedding", {}, 6);
  add("other length", {1, 0, 0}, 7);
  add("other agent", {1, 0}, 8, "b");
  add("other task", {1, 0}, 9, "a", "U");
  EXPECT_EQ(find(10), "- best\n- multi\nline\n- tie new\n- tie old");
  EXPECT_EQ(find(3), "- best\n- multi\nline\n- tie new");
  EXPECT_EQ(find(0), "");
  // No agent and no task: every lesson is a candidate.
  EXPECT_EQ(find(3, std::nullopt, std::nullopt), "- other task\n- other agent\n- best");

  auto embeds = fake_->requests_to("/api/embeddings");
  ASSERT_FALSE(embeds.empty());
  EXPECT_EQ(embeds[0]["json"], (json{{"model", "nomic-embed-text"}, {"prompt", "the query"}}));
}

TEST_F(FindLessonsTest, AScoreOfExactlyPointThreeIsLeftOut) {
  // cos = 0.3 exactly in float: (0.3, sqrt(1 - 0.09)) against (1, 0).
  const float y = std::sqrt(1.0f - 0.3f * 0.3f);
  // Guards the premise: if rounding moved the score off 0.3f, the test would no longer probe the
  // strict limit.
  ASSERT_EQ(feature::llm::cosine_similarity({1, 0}, {0.3f, y}), 0.3f);
  add("exactly", {0.3f, y}, 1);
  add("above", {0.31f, std::sqrt(1.0f - 0.31f * 0.31f)}, 2);
  EXPECT_EQ(find(), "- above");
}

TEST_F(FindLessonsTest, AQueryThatCannotBeEmbeddedGivesTheEmptyText) {
  add("best", {1, 0}, 1);
  for (json reply : {json{{"status", 500}, {"body", ""}},
                     json{{"json", {{"embedding", json::array()}}}}}) {
    fake_->set_route("/api/embeddings", reply);
    EXPECT_EQ(find(), "") << reply.dump();
  }
}

}  // namespace
}  // namespace feature::lessons::search
