/*
 * Checks how embed_text turns a prompt into a vector over HTTP and how cosine_similarity compares
 * two vectors. The server tests install a reply on the fake with set_route, call embed_text with
 * the fixture's endpoints, then look at the result or at the request the fake recorded. The
 * similarity table needs no server and runs without the fixture.
 */
#include "feature/llm/embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_ollama.h"

namespace feature::llm {
namespace {

using nlohmann::json;

using EmbedTest = testing_support::FakeOllamaTest;

TEST_F(EmbedTest, SendsModelAndWholePrompt) {
  // The comparison with the recorded request below fails if a prompt of this length is cut
  // anywhere on its way.
  std::string long_text(40000, 'x');
  fake_->set_route("/api/embeddings", {{"json", {{"embedding", {1, 2.5, -3}}}}});
  auto vector = embed_text("nomic-embed-text", long_text, endpoints_, {});
  ASSERT_TRUE(vector.ok()) << vector.error().message();
  EXPECT_EQ(*vector, (std::vector<float>{1.0f, 2.5f, -3.0f}));
  auto requests = fake_->requests_to("/api/embeddings");
  ASSERT_EQ(requests.size(), 1u);
  // Equality of whole JSON objects also rejects a field added to the request beyond the model and
  // the prompt.
  EXPECT_EQ(requests[0]["json"], (json{{"model", "nomic-embed-text"}, {"prompt", long_text}}));
}

TEST_F(EmbedTest, RepliesAndTheirErrors) {
  struct Case {
    json reply;
    // nullopt means the call must fail. An empty vector is still a value, so the reply with an
    // empty array takes the success branch.
    std::optional<std::vector<float>> vector;
    std::string error;  // a prefix of the message
  };
  const Case cases[] = {
      {{{"json", {{"embedding", json::array()}}}}, std::vector<float>{}, ""},
      {{{"json", {{"embedding", {0.5, "x"}}}}}, std::nullopt, "invalid embedding value"},
      {{{"json", {{"embeddings", {{0.5}}}}}}, std::nullopt, "embed response missing embedding"},
      {{{"json", {{"embedding", "0.5"}}}}, std::nullopt, "embed response missing embedding"},
      {{{"json", {1, 2}}}, std::nullopt, "embed response missing embedding"},
      {{{"body", "not json"}}, std::nullopt, "embed parse: "},
      {{{"status", 404}, {"body", "{\"error\":\"model not found\"}"}}, std::nullopt,
       "embed 404 Not Found: {\"error\":\"model not found\"}"},
      {{{"status", 500}, {"body", ""}}, std::nullopt, "embed 500 Internal Server Error: "},
  };
  for (const auto& c : cases) {
    fake_->set_route("/api/embeddings", c.reply);
    auto vector = embed_text("m", "t", endpoints_, {});
    if (c.vector) {
      ASSERT_TRUE(vector.ok()) << vector.error().message();
      EXPECT_EQ(*vector, *c.vector);
    } else {
      ASSERT_FALSE(vector.ok()) << c.reply.dump();
      EXPECT_EQ(vector.error().kind(), infra::ErrorKind::Internal);
      EXPECT_TRUE(vector.error().message().starts_with(c.error)) << vector.error().message();
      // An expected text ending in ": " is followed by detail that is not pinned, so only its
      // prefix counts. The 404 text ends in "}" and must match in full.
      if (!c.error.ends_with(": ")) EXPECT_EQ(vector.error().message(), c.error);
    }
  }
}

TEST_F(EmbedTest, ServerDown) {
  OllamaEndpoints down;
  down.local_base = "http://127.0.0.1:1";
  auto vector = embed_text("m", "t", down, {});
  ASSERT_FALSE(vector.ok());
  EXPECT_TRUE(vector.error().message().starts_with("embed request failed: "));
}

TEST(CosineSimilarityTest, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> a, b;
    float expected;
  };
  // The last row is (3*4 + 4*3) / (5*5) = 24/25 = 0.96. Unequal lengths, empty vectors and a zero
  // vector on either side give 0, with no division by a zero length showing up as NaN.
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 1.0f},
      {{1, 2}, {-1, -2}, -1.0f},
      {{1, 0}, {0, 5}, 0.0f},
      {{1, 2}, {1, 2, 3}, 0.0f},
      {{}, {}, 0.0f},
      {{0, 0}, {3, 4}, 0.0f},
      {{3, 4}, {0, 0}, 0.0f},
      {{3, 4}, {4, 3}, 0.96f},
  };
  for (const auto& c : cases) EXPECT_NEAR(cosine_similarity(c.a, c.b), c.expected, 1e-6f);
  // NaN compares unequal to everything, so it cannot be a row of the EXPECT_NEAR table.
  EXPECT_TRUE(std::isnan(cosine_similarity({nan, 1}, {1, 1})));
}

}  // namespace
}  // namespace feature::llm
