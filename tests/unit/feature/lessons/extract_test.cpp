/*
 * Checks how a finished workflow run becomes a lesson, with a fake Ollama server answering both
 * the chat and the embedding request. A test builds a run with run_with, sets the two replies with
 * answer, calls extract_lesson_from_run and then looks at the result and at the requests the fake
 * recorded. An unfit run or too short a reply is a success without a lesson; a failed chat is an
 * error; a failed embedding still gives a lesson.
 */
#include "feature/lessons/extract.h"

#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "infra/codec/unicode.h"
#include "support/fake_ollama.h"

namespace feature::lessons::extract {
namespace {

using nlohmann::json;

const std::string kReply = "Check the schema before you migrate the table.";

struct Step {
  std::optional<std::string> output;
  std::optional<std::string> agent;
};

Step step(std::optional<std::string> output, std::optional<std::string> agent) {
  return {std::move(output), std::move(agent)};
}

// Steps without an output keep their place as an empty entry, so positions in step_outputs match
// the steps. The agent comes from the last step, whether or not that step has an output or an
// agent.
FinishedRun run_with(std::vector<Step> steps, bool completed = true) {
  // The run borrows its outputs; these outlive every test.
  static std::deque<std::string> outputs;
  FinishedRun run;
  run.completed = completed;
  run.workflow_id = "wf";
  run.task_id = "T-1";
  for (auto& s : steps) {
    if (s.output) {
      // A deque does not move its existing elements when it grows at the end, so what earlier runs
      // borrowed stays valid. A vector could reallocate and leave those runs pointing at freed
      // strings.
      run.step_outputs.emplace_back(outputs.emplace_back(std::move(*s.output)));
    } else {
      run.step_outputs.emplace_back();
    }
  }
  if (!steps.empty()) run.last_agent_id = steps.back().agent;
  return run;
}

class ExtractLessonTest : public testing_support::FakeOllamaTest {
 protected:
  // Sets both routes in one scenario, so a test that changes the chat reply also gets the default
  // embedding back unless it passes its own.
  void answer(const json& chat, const json& embed = {{"json", {{"embedding", {1, 0}}}}}) {
    fake_->set_scenario({{"routes", {{"/api/chat", chat}, {"/api/embeddings", embed}}}});
  }
  static json chat_reply(const std::string& text) {
    return {{"json", {{"message", {{"role", "assistant"}, {"content", text}}}, {"done", true}}}};
  }
};

TEST_F(ExtractLessonTest, NoLessonAndNoModelCallForUnfitRuns) {
  // The reply is a usable one, so a missing lesson can come only from the check of the run itself.
  answer(chat_reply(kReply));
  const std::string long_output(60, 'x');
  // 42 bytes as written, 39 once the two spaces and the line feed are trimmed. It would pass the
  // 40 byte minimum if the raw length were counted.
  const std::string out39 = "  " + std::string(39, 'y') + "\n";
  struct Case {
    const char* what;
    FinishedRun run;
  };
  const Case cases[] = {
      {"not completed", run_with({step(long_output, "a")}, /*completed=*/false)},
      {"no steps", run_with({})},
      {"39 bytes after trimming", run_with({step(out39, "a")})},
      {"no outputs", run_with({step(std::nullopt, "a"), step(std::nullopt, "b")})},
  };
  for (const auto& c : cases) {
    auto lesson = extract_lesson_from_run(c.run, endpoints_, {});
    ASSERT_TRUE(lesson.ok()) << c.what;
    EXPECT_FALSE(lesson->has_value()) << c.what;
  }
  EXPECT_TRUE(fake_->requests().empty());

  // 40 bytes are enough.
  auto lesson = extract_lesson_from_run(run_with({step(std::string(40, 'y'), "a")}), endpoints_, {});
  ASSERT_TRUE(lesson.ok());
  EXPECT_TRUE(lesson->has_value());
}

TEST_F(ExtractLessonTest, FirstThreeOutputsMakeTheExactPromptAndTheLessonIsFilled) {
  // The padding around the reply must be gone both from the stored text and from the prompt sent
  // for embedding.
  answer(chat_reply("  " + kReply + "\n"), {{"json", {{"embedding", {0.5, -1}}}}});
  // A step without an output is skipped, but an empty output counts as one of the three. The
  // prompt therefore takes the first, the empty and the third text, leaves out "fourth", and shows
  // two separators with nothing between them.
  auto run = run_with({step("first output, long enough to pass", "a"), step(std::nullopt, "b"),
                       step("", "c"), step("third", "d"), step("fourth", "e"),
                       step(std::nullopt, std::nullopt)});
  auto lesson = extract_lesson_from_run(run, endpoints_, {});
  ASSERT_TRUE(lesson.ok()) << lesson.error().message();
  ASSERT_TRUE(lesson->has_value());

  auto chats = fake_->requests_to("/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0]["json"]["model"], "llama3.1:8b");
  EXPECT_EQ(chats[0]["json"]["messages"],
            json::array({{{"role", "user"},
                          {"content",
                           "Summarize one actionable lesson from this workflow output in 1-2 "
                           "sentences:\n\nfirst output, long enough to pass\n---\n\n---\nthird"}}}));
  auto embeds = fake_->requests_to("/api/embeddings");
  ASSERT_EQ(embeds.size(), 1u);
  EXPECT_EQ(embeds[0]["json"], (json{{"model", "nomic-embed-text"}, {"prompt", kReply}}));

  const AgentLesson& l = **lesson;
  EXPECT_EQ(l.id.size(), 36u);
  EXPECT_EQ(l.agent_id, std::nullopt);  // the last step run has none
  EXPECT_EQ(l.workflow_id, "wf");
  EXPECT_EQ(l.task_id, "T-1");
  EXPECT_EQ(l.text, kReply);
  EXPECT_EQ(l.embedding, (std::vector<float>{0.5f, -1.0f}));
  EXPECT_FALSE(l.created_at.empty());
}

TEST_F(ExtractLessonTest, ShortReplyFailedChatAndFailedEmbedding) {
  auto run = run_with({step(std::string(50, 'z'), "a")});

  // Too short a reply is dropped before the embedding request is made.
  answer(chat_reply(" 19 bytes of reply. "));
  auto short_reply = extract_lesson_from_run(run, endpoints_, {});
  ASSERT_TRUE(short_reply.ok());
  EXPECT_FALSE(short_reply->has_value());
  EXPECT_TRUE(fake_->requests_to("/api/embeddings").empty());

  answer({{"status", 500}, {"body", "down"}});
  auto failed = extract_lesson_from_run(run, endpoints_, {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "ollama returned 500 Internal Server Error: down");

  // The embedding is optional: when it fails, the lesson keeps its text and agent and has an empty
  // vector.
  answer(chat_reply(kReply), {{"status", 500}, {"body", ""}});
  auto unembedded = extract_lesson_from_run(run, endpoints_, {});
  ASSERT_TRUE(unembedded.ok());
  ASSERT_TRUE(unembedded->has_value());
  EXPECT_EQ((*unembedded)->text, kReply);
  EXPECT_TRUE((*unembedded)->embedding.empty());
  EXPECT_EQ((*unembedded)->agent_id, "a");
}

TEST_F(ExtractLessonTest, ALongMultiByteOutputIsCutByCharactersOnly) {
  answer(chat_reply(kReply));
  // 40,000 characters of one, two, three and four bytes.
  std::string output;
  const char* pieces[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  // Equal shares of the four widths make 100,000 bytes for 40,000 characters, so a limit counted
  // in bytes would cut at a different place and could split a character.
  for (int i = 0; i < 40000; ++i) output += pieces[i % 4];
  ASSERT_TRUE(extract_lesson_from_run(run_with({step(output, "a")}), endpoints_, {}).ok());

  auto chats = fake_->requests_to("/api/chat");
  ASSERT_EQ(chats.size(), 1u);
  // These three bytes are U+FFFD, the replacement character, which would show up if a split
  // character had been repaired on the way.
  EXPECT_EQ(chats[0]["body"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos)
      << "the body reached the fake as valid UTF-8";
  const std::string content = chats[0]["json"]["messages"][0]["content"];
  const std::string prompt = std::string(kLessonPrompt) + output;
  // The limit covers instruction and output together, so less than 32,000 characters of the output
  // itself are sent.
  EXPECT_EQ(infra::codec::count_chars(content), 32000u);
  EXPECT_EQ(content, infra::codec::truncate_chars(prompt, 32000));
}

}  // namespace
}  // namespace feature::lessons::extract
