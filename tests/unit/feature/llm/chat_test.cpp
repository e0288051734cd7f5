/*
 * Drives the chat calls against a fake Ollama server and compares both what was sent and what came
 * back. The streamed call returns the whole text and meanwhile pushes one-line JSON events into a
 * TestStream: first a progress line, then a line for each piece of text. The one-shot calls return
 * only the trimmed text. A test sets a route on fake_, makes the call, then reads the recorded
 * requests and drains the receiver; where something must happen in the middle of a chat, a second
 * thread does it.
 */
#include "feature/llm/chat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "infra/http_client/http_client.h"
#include "support/fake_ollama.h"
#include "support/test_stream.h"

namespace feature::llm {
namespace {

using infra::stream::ChunkReceiver;
using test_support::TestStream;
using nlohmann::json;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Takes what is already queued and stops at the first poll that yields no chunk, without waiting
// for more. Call it after the chat has returned, or later events are missed. Each chunk must be
// exactly one line, with its line feed at the end and nowhere else.
std::vector<json> drain(ChunkReceiver& receiver) {
  std::vector<json> lines;
  while (true) {
    auto poll = receiver.try_receive();
    if (poll.kind != ChunkReceiver::Kind::Chunk) break;
    EXPECT_TRUE(poll.chunk.ends_with('\n'));
    EXPECT_EQ(poll.chunk.find('\n'), poll.chunk.size() - 1) << "one event per chunk";
    lines.push_back(json::parse(poll.chunk));
  }
  return lines;
}

class ChatTest : public testing_support::FakeOllamaTest {
 protected:
  // Gives a null value when nothing was recorded, so that a failed count does not turn into an
  // access out of range. The count covers all requests since the last clear_requests.
  json only_chat_request() {
    auto requests = fake_->requests_to("/api/chat");
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? json() : requests[0];
  }
};

// OLLAMA_API_KEY for one test (nullptr: unset).
struct ScopedApiKey : testing_support::ScopedEnv {
  explicit ScopedApiKey(const char* value) : ScopedEnv("OLLAMA_API_KEY", value) {}
};

TEST_F(ChatTest, StreamedChatSendsTheBodyAndRelaysEachPiece) {
  // The last line has empty content, so it marks the end without producing an event: the test
  // expects three events, the progress line and two deltas.
  fake_->set_route("/api/chat", {{"lines",
                                  {{{"message", {{"content", "Hel"}}}},
                                   {{"message", {{"content", "lo"}}}},
                                   {{"message", {{"content", ""}}}, {"done", true}}}}});
  TestStream stream(64);
  auto& receiver = stream.receiver();
  auto reply = stream_ollama_chat("llama3:8b", "", "hi there", false,
                                  StreamContext{"node-1", 3}, stream.call(), {}, endpoints_);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(*reply, "Hello");

  json body = only_chat_request()["json"];
  EXPECT_EQ(body["model"], "llama3:8b");
  EXPECT_EQ(body["stream"], true);
  EXPECT_EQ(body["think"], false);
  // The streamed call sends the system message even when it is empty; the one-shot call leaves a
  // blank one out.
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"system","content":""},
                                               {"role":"user","content":"hi there"}])"));
  // Just model, stream, think and messages: an additional field in the body would fail here.
  EXPECT_EQ(body.size(), 4u);

  auto lines = drain(receiver);
  ASSERT_EQ(lines.size(), 3u);
  // Compared as text, so the exact bytes of the event are fixed, not only its meaning.
  EXPECT_EQ(lines[0].dump(), R"({"log":"Connecting to local Ollama…"})");
  EXPECT_EQ(lines[1], json::parse(R"({"delta":"Hel","node_id":"node-1","step_index":3})"));
  EXPECT_EQ(lines[2], json::parse(R"({"delta":"lo","node_id":"node-1","step_index":3})"));
}

TEST_F(ChatTest, DeltaLinesWithoutContextCarryOnlyTheText) {
  fake_->set_route("/api/chat", {{"lines", {{{"message", {{"content", "x"}}}}}}});
  TestStream stream(8);
  auto& receiver = stream.receiver();
  ASSERT_TRUE(stream_ollama_chat("m", "sys", "u", false, {}, stream.call(), {}, endpoints_).ok());
  auto lines = drain(receiver);
  ASSERT_EQ(lines.size(), 2u);
  // Without a context, node_id and step_index are absent, not present as null.
  EXPECT_EQ(lines[1].dump(), R"({"delta":"x"})");
}

TEST_F(ChatTest, OneShotSendsTheSystemMessageOnlyWhenNotBlank) {
  struct Case {
    const char* system;
    json messages;
  };
  // Blank means only whitespace. A system text that is not blank goes out untrimmed, with its
  // outer spaces.
  const Case cases[] = {
      {"", json::parse(R"([{"role":"user","content":"q"}])")},
      {" \n\t", json::parse(R"([{"role":"user","content":"q"}])")},
      {" be brief ",
       json::parse(R"([{"role":"system","content":" be brief "},{"role":"user","content":"q"}])")},
  };
  for (const auto& c : cases) {
    // The fake keeps its requests from one case to the next, and only_chat_request accepts exactly
    // one.
    fake_->clear_requests();
    auto reply = ollama_chat_with_system("m", c.system, "q", false, endpoints_, {});
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    json body = only_chat_request()["json"];
    EXPECT_EQ(body["messages"], c.messages) << "system: '" << c.system << "'";
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["think"], false);
  }
}

TEST_F(ChatTest, UserPromptIsCutToItsFirst32000Characters) {
  struct Case {
    std::string prompt;
    std::string sent;
  };
  // The limit counts characters, not bytes: 32,000 times "é" is 64,000 bytes and passes whole. In
  // the mixed case 31,999 letters leave room for one more character, so "日" stays and "本" goes.
  const Case cases[] = {
      {repeat("é", 40000), repeat("é", 32000)},
      {repeat("é", 32000), repeat("é", 32000)},
      {repeat("a", 31999) + "日本", repeat("a", 31999) + "日"},
      {"short", "short"},
  };
  for (const auto& c : cases) {
    fake_->clear_requests();
    TestStream stream(8);
  auto& receiver = stream.receiver();
    ASSERT_TRUE(stream_ollama_chat("m", "", c.prompt, false, {}, stream.call(), {}, endpoints_).ok());
    ASSERT_TRUE(ollama_chat_once("m", c.prompt, endpoints_, {}).ok());
    auto requests = fake_->requests_to("/api/chat");
    ASSERT_EQ(requests.size(), 2u);
    // Both the streamed and the one-shot request are checked. The user message is the last one in
    // either form, whether or not a system message comes before it.
    for (const auto& r : requests) {
      EXPECT_EQ(r["json"]["messages"].back()["content"].get<std::string>(), c.sent);
    }
  }
}

TEST_F(ChatTest, LinesSplitAcrossChunksAreJoinedBeforeDecoding) {
  // "é" is c3 a9: the second chunk ends inside it, and the last line has no line feed.
  fake_->set_route("/api/chat",
                   {{"chunks",
                     {"{\"message\":{\"con", "tent\":\"caf", {{"hex", "c3"}},
                      {{"hex", "a9227d7d0d0a"}},  // é"}}\r\n
                      "\n  \n{\"response\":\"!\"}"}},
                    {"chunk_delay", 0.03}});
  TestStream stream(16);
  auto& receiver = stream.receiver();
  auto reply = stream_ollama_chat("m", "", "u", false, {}, stream.call(), {}, endpoints_);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(*reply, "café!");
  auto lines = drain(receiver);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["delta"], "café");
  EXPECT_EQ(lines[2]["delta"], "!");
}

TEST_F(ChatTest, LinesWithoutTextAddNothingAndDoNotEndTheChat) {
  // Three of the six lines carry text: "hmm" from thinking, "resp" from response because the
  // content is empty, and a single space from content, which wins over the response since it is
  // not empty. With the progress line that makes four events. Neither the line that is no JSON nor
  // the error object stops the chat.
  fake_->set_route("/api/chat",
                   {{"lines",
                     {"not json at all",
                      {{"error", "something broke"}},
                      {{"message", {{"content", ""}, {"thinking", "hmm"}}}},
                      {{"message", {{"content", ""}}}, {"response", "resp"}},
                      {{"message", {{"content", " "}}}, {"response", "ignored"}},
                      {{"message", {{"content", ""}}}, {"done", true}}}}});
  TestStream stream(16);
  auto& receiver = stream.receiver();
  auto reply = stream_ollama_chat("m", "", "u", false, {}, stream.call(), {}, endpoints_);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*reply, "hmmresp ");
  EXPECT_EQ(drain(receiver).size(), 4u);
}

TEST(ExtractDeltaTest, FirstNonEmptyStringInOrder) {
  struct Case {
    const char* line;
    std::optional<std::string> delta;
  };
  // A field counts only if it is a string and not empty, so the number 5 or an array is passed
  // over and the next field is tried. Whitespace is text and is kept. A line that is not an object
  // gives no delta instead of an error.
  const Case cases[] = {
      {R"({"message":{"content":"a","thinking":"t"},"response":"r"})", "a"},
      {R"({"message":{"content":""},"response":"r"})", "r"},
      {R"({"message":{"content":"","thinking":"t"}})", "t"},
      {R"({"message":{"content":5},"response":""})", std::nullopt},
      {R"({"message":"text","response":["r"]})", std::nullopt},
      {R"({"message":{"content":""},"done":true})", std::nullopt},
      {R"({"message":{"content":"  "}})", "  "},
      {R"([1,2])", std::nullopt},
      {R"("bare")", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_delta(json::parse(c.line)), c.delta) << c.line;
  }
}

TEST(NotFoundHintTest, CloudLocalCloudNamedAndControlCharacters) {
  OllamaEndpoints endpoints;
  endpoints.cloud_host = "cloud.example";
  struct Case {
    std::string model;
    bool cloud;
    std::string hint;
  };
  // The cloud flag picks the host to name and the advice about the key. For local calls, models
  // served through cloud offload get the sign-in advice alone, since a pull would not be the
  // remedy; "gemma4:31b" is among them without a "cloud" tag. Line feeds, tabs and DEL are removed
  // from the name before it is quoted.
  const Case cases[] = {
      {"llama3:8b", false,
       " Model 'llama3:8b' was not found on local Ollama. Run `ollama signin` if needed, then "
       "`ollama pull llama3:8b`."},
      {"qwen3:cloud", false,
       " Model 'qwen3:cloud' was not found on local Ollama. Run `ollama signin` to enable cloud "
       "offload through your local Ollama daemon."},
      {"gemma4:31b", false,
       " Model 'gemma4:31b' was not found on local Ollama. Run `ollama signin` to enable cloud "
       "offload through your local Ollama daemon."},
      {"big\nmodel", true,
       " Model 'bigmodel' was not found on cloud.example. Check OLLAMA_API_KEY and model "
       "availability."},
      {"a\x7f\tb", false,
       " Model 'ab' was not found on local Ollama. Run `ollama signin` if needed, then "
       "`ollama pull ab`."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ollama_not_found_hint(c.model, c.cloud, endpoints), c.hint) << c.model;
  }
}

TEST_F(ChatTest, ErrorStatusesShowCodeReasonBodyAndHint) {
  const std::string pull_hint =
      " Model 'llama3:8b' was not found on local Ollama. Run `ollama signin` if needed, then "
      "`ollama pull llama3:8b`.";
  struct Case {
    std::string model;
    bool cloud;
    json reply;
    std::string message;
  };
  // The message is built as status, then a colon and the body unless the body is blank, then the
  // hint for a 404. The body is quoted untrimmed, hence the double space after "missing", and the
  // 500 gets no hint. Blank bodies drop the colon too.
  const Case cases[] = {
      {"llama3:8b", false, {{"status", 404}, {"body", "{\"error\":\"model not found\"}"}},
       "ollama returned 404 Not Found: {\"error\":\"model not found\"}" + pull_hint},
      {"llama3:8b", false, {{"status", 404}, {"body", " \n"}}, "ollama returned 404 Not Found" +
                                                                pull_hint},
      {"qwen3:cloud", false, {{"status", 404}, {"body", ""}},
       "ollama returned 404 Not Found Model 'qwen3:cloud' was not found on local Ollama. Run "
       "`ollama signin` to enable cloud offload through your local Ollama daemon."},
      {"gpt-oss:120b", true, {{"status", 404}, {"body", " missing "}},
       "ollama returned 404 Not Found:  missing  Model 'gpt-oss:120b' was not found on "
       "cloud.example. Check OLLAMA_API_KEY and model availability."},
      {"m", false, {{"status", 500}, {"body", ""}}, "ollama returned 500 Internal Server Error"},
  };
  // The cloud case needs a usable key, or it would fail before reaching the server and never see
  // the 404.
  ScopedApiKey key("secret-key");
  for (const auto& c : cases) {
    fake_->set_route("/api/chat", c.reply);
    TestStream stream(8);
  auto& receiver = stream.receiver();
    auto reply = stream_ollama_chat(c.model, "", "u", c.cloud, {}, stream.call(), {}, endpoints_);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), infra::AppError::internal(c.message));
  }
}

TEST_F(ChatTest, OneShotErrorStatusKeepsTheColonForAnEmptyBody) {
  fake_->set_route("/api/chat", {{"status", 503}, {"body", ""}});
  auto reply = ollama_chat_once("m", "q", endpoints_, {});
  ASSERT_FALSE(reply.ok());
  // Unlike the streamed call, the one-shot call writes the colon and space even when no body
  // follows.
  EXPECT_EQ(reply.error(), infra::AppError::internal("ollama returned 503 Service Unavailable: "));
}

TEST_F(ChatTest, OneShotReplyIsTrimmedAndNeverEmpty) {
  struct Case {
    json reply;
    std::optional<std::string> text;
    std::string error_start;
  };
  // Text is taken from message or response and trimmed. A reply that is blank after trimming, or
  // an object without either field, is the same error, so a caller never gets an empty string as
  // success. A body that is no JSON is a parse error, of which only the start is compared because
  // the rest comes from the parser.
  const Case cases[] = {
      {{{"json", {{"message", {{"content", "  answer \n"}}}}}}, "answer", ""},
      {{{"json", {{"response", "from response"}}}}, "from response", ""},
      {{{"json", {{"message", {{"content", " \n "}}}}}}, std::nullopt,
       "ollama returned empty response"},
      {{{"json", json::object()}}, std::nullopt, "ollama returned empty response"},
      {{{"body", "plain text"}}, std::nullopt, "ollama parse: "},
  };
  for (const auto& c : cases) {
    fake_->set_route("/api/chat", c.reply);
    auto reply = ollama_chat_with_system("m", "", "q", false, endpoints_, {});
    if (c.text) {
      ASSERT_TRUE(reply.ok()) << reply.error().message();
      EXPECT_EQ(*reply, *c.text);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_TRUE(reply.error().message().starts_with(c.error_start)) << reply.error().message();
    }
  }
}

TEST_F(ChatTest, CloudWithoutAUsableKeyFailsBeforeAnythingIsSent) {
  const std::string message =
      "Cloud model requires OLLAMA_API_KEY (from https://cloud.example/settings/keys) in the "
      "sidecar environment";
  // Unset, empty and blank are all treated as no key. The cast is needed because a plain nullptr
  // has another type than the string literals, and the list's element type could not be deduced.
  for (const char* value : {static_cast<const char*>(nullptr), "", "  \t "}) {
    ScopedApiKey key(value);
    TestStream stream(8);
  auto& receiver = stream.receiver();
    auto streamed = stream_ollama_chat("m", "", "u", true, {}, stream.call(), {}, endpoints_);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error(), infra::AppError::internal(message));
    // Pending means the stream is open and empty: the key is checked before even the progress line
    // is sent.
    EXPECT_EQ(receiver.try_receive().kind, ChunkReceiver::Kind::Pending);
    auto once = ollama_chat_with_system("m", "", "u", true, endpoints_, {});
    ASSERT_FALSE(once.ok());
    EXPECT_EQ(once.error(), infra::AppError::internal(message));
  }
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(ChatTest, CloudChatCarriesTheBearerKeyUntrimmed) {
  ScopedApiKey key(" sk-123 ");
  TestStream stream(8);
  auto& receiver = stream.receiver();
  ASSERT_TRUE(stream_ollama_chat("gpt-oss:120b", "", "u", true, {}, stream.call(), {}, endpoints_).ok());
  ASSERT_TRUE(ollama_chat_with_system("gpt-oss:120b", "", "u", true, endpoints_, {}).ok());
  auto requests = fake_->requests_to("/api/chat");
  ASSERT_EQ(requests.size(), 2u);
  // Trimming serves only to decide whether the key is blank. The header carries it as set, so two
  // spaces follow "Bearer": one from the scheme and one from the key itself.
  for (const auto& r : requests) EXPECT_EQ(r["headers"]["authorization"], "Bearer  sk-123 ");
  EXPECT_EQ(drain(receiver)[0]["log"], "Connecting to Ollama Cloud…");
}

TEST_F(ChatTest, ACloudAnswerQuotingTheKeyShowsItMaskedInEveryForm) {
  ScopedApiKey key("sk-tok/SECRET-4711");
  // A pad that puts the cut of the quote inside the first echo of the key.
  const std::string pad(infra::http_client::kQuotedBodyBytes - 40, 'x');
  // With the empty body the echo fits into the quote, so the mask must be visible. With the pad
  // the quote ends inside the key, and a key cut in half must not slip through because it no
  // longer matches as a whole.
  for (const std::string& body : {std::string(), pad}) {
    fake_->set_route("/api/chat", {{"status", 401}, {"body", body}, {"echo", true}});
    TestStream stream(8);
    auto streamed = stream_ollama_chat("gpt-oss:120b", "", "u", true, {}, stream.call(), {}, endpoints_);
    auto once = ollama_chat_with_system("gpt-oss:120b", "", "u", true, endpoints_, {});
    for (const auto* reply : {&streamed, &once}) {
      ASSERT_FALSE(reply->ok());
      const std::string& message = reply->error().message();
      EXPECT_TRUE(message.starts_with("ollama returned 401 Unauthorized: " + body)) << message.substr(0, 80);
      // The parts between the key's punctuation are searched one by one, so a key whose slash was
      // escaped, or of which only a piece is left, is still noticed.
      for (const char* part : {"SECRET", "sk-tok", "4711"}) EXPECT_EQ(message.find(part), std::string::npos) << message.substr(body.size());
      // Asked for only without the pad, where the cut does not come near the echo.
      if (body.empty()) EXPECT_NE(message.find("***"), std::string::npos) << message;
    }
  }
  // An answer that is no JSON, quoted by the reader's message.
  fake_->set_route("/api/chat", {{"status", 200}, {"echo", true}});
  auto once = ollama_chat_with_system("gpt-oss:120b", "", "u", true, endpoints_, {});
  ASSERT_FALSE(once.ok());
  EXPECT_EQ(once.error().message().find("SECRET"), std::string::npos) << once.error().message();
}

// The forms of tests/fakes/credential_echo.py (FORMS), as the encoders of other languages
// write a key: the fake logs what it quoted, and no eight characters in a row of any quote
// (but what credential_echo.EDGE allows at its ends) reach the message.
TEST_F(ChatTest, ACloudAnswerQuotingTheKeyAsAnyEncoderWritesItShowsNoneOfIt) {
  // The key contains characters that JSON, URL and HTML encoders write differently, so the encoded
  // forms below really differ from the key as sent.
  ScopedApiKey key("t+SECRET/47=&<x");
  for (const char* form : {"as sent", "JSON with \\/", "percent-encoded", "JSON \\u, every character",
                           "JSON \\u, punctuation", "JSON \\u, & < >", "percent-encoded, every byte",
                           "HTML escaped", "HTML, decimal entities", "HTML, hex entities", "base64",
                           "base64 in a text", "line feed inside"}) {
    fake_->clear_requests();
    fake_->set_route("/api/chat", {{"status", 401}, {"echo", form}});
    auto once = ollama_chat_with_system("gpt-oss:120b", "", "u", true, endpoints_, {});
    ASSERT_FALSE(once.ok()) << form;
    const std::string& message = once.error().message();
    EXPECT_NE(message.find("***"), std::string::npos) << message;
    std::size_t quotes = 0;
    for (const auto& entry : fake_->requests()) {
      // The fake records its echoes in the same list as the requests; other entries have no quotes
      // to look at.
      if (entry.value("event", "") != "echoed") continue;
      const std::size_t edge = entry["edge"].get<std::size_t>();
      for (const auto& quote : entry["quotes"]) {
        const std::string text = quote.get<std::string>();
        ++quotes;
        // Slides a window of eight characters over the quote, leaving out edge characters at both
        // ends. With an edge of 2 and 16 characters, i runs from 2 to 6. The sum stands on the
        // left because subtracting from the unsigned size would wrap around for a short quote.
        for (std::size_t i = edge; i + 8 + edge <= text.size(); ++i) {
          EXPECT_EQ(message.find(text.substr(i, 8)), std::string::npos) << form << ": " << message;
        }
      }
    }
    // Without this count the loops above would pass even if the fake had echoed nothing.
    EXPECT_EQ(quotes, 2u) << form;  // the header's value and the key after its scheme
  }
}

TEST_F(ChatTest, LocalChatCarriesNoCredential) {
  // The key is present in the environment, so a missing header shows that local calls leave it out
  // on purpose of their target, not for lack of a key.
  ScopedApiKey key("sk-123");
  ASSERT_TRUE(ollama_chat_once("m", "u", endpoints_, {}).ok());
  EXPECT_FALSE(only_chat_request()["headers"].contains("authorization"));
}

TEST_F(ChatTest, CancelEndsTheChatAtTheNextChunk) {
  fake_->set_route("/api/chat", {{"lines",
                                  {{{"message", {{"content", "one"}}}},
                                   {{"message", {{"content", "two"}}}},
                                   {{"message", {{"content", "three"}}}}}},
                                 {"chunk_delay", 0.2}});
  std::atomic<bool> cancelled{false};
  TestStream stream(8);
  auto& receiver = stream.receiver();
  // Sets the flag when the first delta arrives. The pause of 0.2 seconds between lines gives this
  // thread time to do so before the next chunk, where the chat asks the check again.
  std::jthread reader([&r = receiver, &cancelled] {
    while (auto chunk = r.receive()) {
      if (chunk->find("\"delta\"") != std::string::npos) cancelled = true;
    }
  });
  auto reply = stream_ollama_chat("m", "", "u", false, {}, stream.call(),
                                  [&cancelled] { return cancelled.load(); }, endpoints_);
  // Ends the reader's receive() loop. The jthread joins at the end of the scope, so without this
  // call the test would wait forever; it comes before the ASSERT because a failing one returns at
  // once.
  stream.close_sender();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), infra::AppError::internal("workflow cancelled"));
}

// The check is asked as chunks arrive, never before the request: a chat whose check answers
// true from the start still sends its request, and ends at the first chunk.
TEST_F(ChatTest, OnlyTheCheckAtAChunkEndsTheChat) {
  for (const bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled);
    TestStream stream(8);
    auto reply = stream_ollama_chat("m", "", "u", false, {}, stream.call(),
                                    [cancelled] { return cancelled; }, endpoints_);
    EXPECT_EQ(!reply.ok(), cancelled);
    if (!reply.ok()) EXPECT_EQ(reply.error().message(), "workflow cancelled");
  }
  // One request from each round, the already cancelled one included.
  EXPECT_EQ(fake_->requests_to("/api/chat").size(), 2u);
}

TEST_F(ChatTest, LeavingTheStreamEndsTheModelRequestAtOnce) {
  fake_->set_route("/api/chat", {{"hang", true}});
  TestStream stream(8);
  // The host leaves while the model is silent.
  std::jthread leaver([&stream] {
    // Waits until the request has reached the fake, so the stream is left during the silent wait
    // and not before the call starts.
    EXPECT_TRUE(fake_->wait_for_request("/api/chat"));
    stream.cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto reply = stream_ollama_chat("m", "", "u", false, {}, stream.call(), {}, endpoints_);
  // The fake never answers, so a prompt return can come only from the cancel. The bound is
  // generous to allow for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_FALSE(reply.ok());
  // Leaving the stream is reported differently from the workflow's own check, which gives
  // "workflow cancelled".
  EXPECT_EQ(reply.error(), infra::AppError::internal("channel closed"));
}

TEST_F(ChatTest, ReaderGoneEndsTheChatWithChannelClosed) {
  fake_->set_route("/api/chat", {{"lines",
                                  {{{"message", {{"content", "one"}}}},
                                   {{"message", {{"content", "two"}}}}}},
                                 {"chunk_delay", 0.1}});
  {
    TestStream stream(8);
  auto& receiver = stream.receiver();
    // Closed before the chat starts, so the progress line is the first send to fail and no request
    // goes out.
    receiver.close();
    auto reply = stream_ollama_chat("m", "", "u", false, {}, stream.call(), {}, endpoints_);
    EXPECT_EQ(reply.error(), infra::AppError::internal("channel closed"));
    EXPECT_TRUE(fake_->requests().empty()) << "the progress line failed first";
  }
  TestStream stream(8);
  auto& receiver = stream.receiver();
  std::jthread reader([&r = receiver] {
    while (auto chunk = r.receive()) {
      if (chunk->find("\"delta\"") != std::string::npos) {
        // Here the reader leaves after the first delta, so it is a later send, in the middle of
        // the answer, that fails with the same error.
        r.close();
        return;
      }
    }
  });
  auto reply = stream_ollama_chat("m", "", "u", false, {}, stream.call(), {}, endpoints_);
  // Lets the reader finish even if no delta ever reached it; otherwise the join at the end of the
  // scope would block.
  stream.close_sender();
  EXPECT_EQ(reply.error(), infra::AppError::internal("channel closed"));
}

TEST_F(ChatTest, ServerDownIsARequestFailure) {
  OllamaEndpoints down = endpoints_;
  // Nothing is expected to listen on this port, so connecting fails without a status or body to
  // report.
  down.local_base = "http://127.0.0.1:1";
  TestStream stream(8);
  auto& receiver = stream.receiver();
  auto streamed = stream_ollama_chat("m", "", "u", false, {}, stream.call(), {}, down);
  ASSERT_FALSE(streamed.ok());
  EXPECT_TRUE(streamed.error().message().starts_with("ollama request failed: "));
  auto once = ollama_chat_once("m", "u", down, {});
  ASSERT_FALSE(once.ok());
  // The two kinds of call put different prefixes before a transport failure, and both are fixed
  // here.
  EXPECT_TRUE(once.error().message().starts_with("ollama chat: "));
}

TEST(ChatTargetTest, LocalAddressAndLocalUrls) {
  // Default endpoints, with no server involved: these functions only build addresses. A local
  // target has no key, which is why a local chat sends no authorization header.
  const OllamaEndpoints standard;
  auto target = ollama_chat_target(false, standard);
  ASSERT_TRUE(target.ok());
  EXPECT_EQ(target->address, "http://127.0.0.1:11434/api/chat");
  EXPECT_FALSE(target->key.has_value());
  EXPECT_EQ(ollama_local_url("/api/tags", standard), "http://127.0.0.1:11434/api/tags");
}

}  // namespace
}  // namespace feature::llm
