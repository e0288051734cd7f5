/*
 * Checks how a model's reply becomes a manifest and which lines stream_ollama_generate writes
 * while producing it. The extraction table works on plain strings. The other tests go through
 * GenerateTest::run, which performs a whole generation against the fake server and hands back the
 * status and the lines written. They then read the fake's recorded requests to see whether the
 * model was unloaded after the chat.
 */
#include "feature/llm/generate.h"

#include <gtest/gtest.h>

#include "feature/app_context.h"
#include "support/app_context.h"
#include "support/fake_ollama.h"
#include "support/test_stream.h"

namespace feature::llm {
namespace {

using infra::stream::ChunkReceiver;
using nlohmann::json;

TEST(ExtractManifestTest, Table) {
  struct Case {
    const char* reply;
    // nullopt means that no manifest was found, which differs from the reply "null": that one
    // yields a manifest holding JSON null.
    std::optional<json> manifest;
  };
  // JSON wrapped in prose is found by its braces. With two objects, the text from the first "{" to
  // the last "}" is not valid JSON, and the expected result is none rather than the first object.
  // A repeated key keeps its last value.
  const Case cases[] = {
      {R"({"a":1})", json{{"a", 1}}},
      {" \n[1,2]\n", json::array({1, 2})},
      {"null", json(nullptr)},
      {"\"text\"", json("text")},
      {"42", json(42)},
      {R"(Here it is: {"slides":[{"t":"x"}]} hope that helps)",
       json::parse(R"({"slides":[{"t":"x"}]})")},
      {R"(one {"a":1} and two {"b":2})", std::nullopt},
      {"} backwards {", std::nullopt},
      {"no braces at all", std::nullopt},
      {"", std::nullopt},
      {R"({"a":1,"a":2})", json{{"a", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_manifest_json(c.reply), c.manifest) << c.reply;
}

class GenerateTest : public testing_support::FakeOllamaTest {
 protected:
  // Runs one generation to its end and only then collects the lines, so nothing reads the stream
  // during the call and it is created with the capacity meant for generation. The result of the
  // call goes out through status, since the return value carries the lines.
  std::vector<std::string> run(GenerateRequest request, infra::Status* status) {
    test_support::TestStream stream(kGenerateStreamCapacity);
    const auto context = test_support::make_app_context({.settings = {.ollama = endpoints_}});
    *status = stream_ollama_generate(std::move(request), *context, stream.call(), {});
    // The loop below ends when receive yields nothing more, which requires the sending side to be
    // closed first.
    stream.close_sender();
    std::vector<std::string> lines;
    while (auto chunk = stream.receiver().receive()) lines.push_back(*chunk);
    return lines;
  }
};

// Neither delta is JSON alone; joined, "{\"a\":" and "1}" make {"a":1}, which the closing line
// carries as the manifest. The knowledge context is what brings the rules text in after the system
// prompt "S".
TEST_F(GenerateTest, LinesOfAStreamedReplyThenTheUnload) {
  fake_->set_route("/api/chat", {{"lines",
                                  {{{"message", {{"content", "{\"a\":"}}}},
                                   {{"message", {{"content", "1}"}}}},
                                   {{"done", true}}}}});
  GenerateRequest request{.model = "llama3:8b", .system_prompt = "S", .user_text = "U",
                          .knowledge_context = "G"};
  infra::Status status;
  auto lines = run(request, &status);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "{\"log\":\"Waiting for model output (large models may take 1\u20133 "
                       "minutes before the first token)\u2026\"}\n",
                       "{\"log\":\"Connecting to local Ollama\u2026\"}\n",
                       "{\"delta\":\"{\\\"a\\\":\"}\n",
                       "{\"delta\":\"1}\"}\n",
                       "{\"done\":true,\"manifest\":{\"a\":1}}\n",
                   }));
  auto requests = fake_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["path"], "/api/chat");
  EXPECT_TRUE(requests[0]["json"]["messages"][0]["content"].get<std::string>().starts_with(
      "S\n\nSTRICT CONTEXT RULES"));
  EXPECT_EQ(requests[1]["path"], "/api/generate");
  // A keep_alive of 0 asks Ollama to drop the model from memory at once. It has to be the second
  // request, after the chat has ended.
  EXPECT_EQ(requests[1]["json"], (json{{"model", "llama3:8b"}, {"keep_alive", 0}}));
}

// An error status from the chat ends the lines without a closing "done" line, yet the unload
// request must still go out.
TEST_F(GenerateTest, FailedChatIsStillFollowedByTheUnload) {
  fake_->set_route("/api/chat", {{"status", 404}, {"body", ""}});
  infra::Status status;
  auto lines = run({.model = "m", .system_prompt = "", .user_text = "u"}, &status);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message().starts_with("ollama returned 404 Not Found Model 'm'"));
  EXPECT_EQ(lines.size(), 2u) << "waiting and connecting lines only";
  EXPECT_EQ(fake_->requests_to("/api/generate").size(), 1u);
}

// No route is set here, so the chat gets the fake's default reply. Its text holds no JSON, and the
// closing line therefore carries it under "raw" instead of "manifest".
TEST_F(GenerateTest, CloudIsNeverUnloadedAndRawTextWhenNoJson) {
  testing_support::ScopedEnv key("OLLAMA_API_KEY", "k");
  infra::Status status;
  auto lines = run(
      {.model = "gpt-oss:120b-cloud", .system_prompt = "", .user_text = "u", .use_cloud = true},
      &status);
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_EQ(lines.back(), "{\"done\":true,\"raw\":\"Hello world\"}\n");
  EXPECT_TRUE(fake_->requests_to("/api/generate").empty());
}

}  // namespace
}  // namespace feature::llm
