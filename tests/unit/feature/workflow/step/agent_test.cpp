/*
 * Follows one LoadedModel record through load_model and release_loaded_model. A load shows as a
 * stage event on the test stream, an unload as a request to the fake Ollama server, so the two
 * helpers of the fixture read those two places. The record must be empty after a release, and also
 * after a load whose event could not be sent.
 */
#include "feature/workflow/step/agent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fake_ollama.h"
#include "support/test_stream.h"

namespace {

using namespace feature::workflow::step::agent;
using testing_support::FakeOllamaTest;

class LoadModelTest : public FakeOllamaTest {
 protected:
  // An unload is a generate request with keep_alive 0. The default of -1 keeps requests without
  // that field out of the list.
  std::vector<std::string> unloads() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->requests_to("/api/generate")) {
      const auto& body = r["json"];
      if (body.value("keep_alive", -1) == 0) out.push_back(body["model"]);
    }
    return out;
  }
  // Takes the waiting chunks off the stream, so a second call returns only what was sent since the
  // first.
  std::vector<std::string> details() {
    std::vector<std::string> out;
    for (;;) {
      auto poll = stream_.receiver().try_receive();
      if (poll.kind != infra::stream::ChunkReceiver::Kind::Chunk) break;
      auto line = nlohmann::json::parse(poll.chunk);
      EXPECT_EQ(line["stage"], "model_swap");
      EXPECT_EQ(line["runId"], "r1");
      EXPECT_FALSE(line.contains("stepIndex"));
      out.push_back(line["detail"]);
    }
    return out;
  }
  infra::Status load(std::string model, bool cloud) {
    return load_model(loaded_, model, cloud, stream_.call(), "r1");
  }

  LoadedModel loaded_;
  test_support::TestStream stream_{16};
};

TEST_F(LoadModelTest, ALocalModelIsAnnouncedAndUnloadedACloudModelLeftAlone) {
  ASSERT_TRUE(load("llama3:8b", false).ok());
  EXPECT_EQ(details(), std::vector<std::string>{"Loading model llama3:8b"});
  EXPECT_EQ(loaded_, (LoadedModel{"llama3:8b", false}));
  EXPECT_TRUE(unloads().empty());
  release_loaded_model(loaded_, endpoints_);
  EXPECT_EQ(loaded_, LoadedModel{});
  EXPECT_EQ(unloads(), std::vector<std::string>{"llama3:8b"});

  ASSERT_TRUE(load("big:cloud", true).ok());  // a cloud model: no event
  EXPECT_TRUE(details().empty());
  EXPECT_EQ(loaded_, (LoadedModel{"big:cloud", true}));
  release_loaded_model(loaded_, endpoints_);  // the cloud model is never unloaded
  EXPECT_EQ(loaded_, LoadedModel{});
  release_loaded_model(loaded_, endpoints_);  // empty: nothing
  // The fake server still lists the earlier request, so a count of 1 means that the two later
  // releases sent none.
  EXPECT_EQ(unloads().size(), 1u);
}

TEST_F(LoadModelTest, AnEventThatCannotBeSentLeavesTheRecordEmpty) {
  // The stream is cancelled before the load, so sending the event fails and the model is not
  // recorded.
  stream_.cancel();
  auto failed = load("qwen:7b", false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "channel closed");
  EXPECT_EQ(loaded_, LoadedModel{});
  // A failing unload is ignored.
  fake_->set_route("/api/generate", {{"status", 500}, {"body", "no"}});
  // The record is filled by hand, as a load over the cancelled stream would fail.
  loaded_ = LoadedModel{"x", false};
  release_loaded_model(loaded_, endpoints_);
  EXPECT_EQ(loaded_, LoadedModel{});
}

}  // namespace
