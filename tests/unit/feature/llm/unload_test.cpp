#include "feature/llm/unload.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/fake_ollama.h"

namespace feature::llm {
namespace {

using namespace std::chrono_literals;
using UnloadTest = testing_support::FakeOllamaTest;

TEST_F(UnloadTest, SendsKeepAliveZero) {
  ASSERT_TRUE(unload_ollama_model("llama3:8b", endpoints_, {}).ok());
  auto requests = fake_->requests_to("/api/generate");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["body"], R"({"model":"llama3:8b","keep_alive":0})");
}

TEST_F(UnloadTest, Failures) {
  fake_->set_route("/api/generate", {{"status", 500}, {"body", "boom"}});
  auto status = unload_ollama_model("m", endpoints_, {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), infra::AppError::internal("ollama unload 500 Internal Server Error: boom"));

  OllamaEndpoints down;
  down.local_base = "http://127.0.0.1:1";
  status = unload_ollama_model("m", down, {});
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message().starts_with("ollama unload failed: "));
}

// The real bound is kUnloadTimeout (30 s); a short one shows that it ends the wait.
TEST_F(UnloadTest, AHungServerIsGivenUpAtTheTimeOut) {
  fake_->set_route("/api/generate", {{"hang", true}, {"hang_seconds", 60}});
  auto start = std::chrono::steady_clock::now();
  auto status = unload_ollama_model("m", endpoints_, {}, 300ms);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().message().starts_with("ollama unload failed: ")) << status.error().message();
  // The HTTP client's timer counts whole milliseconds from its own start and may fire a
  // fraction of one early: what matters is that it waited for the limit, not that it failed at once.
  EXPECT_GE(elapsed, 250ms);
  // Far below the fake's 60 s hang, with room for a loaded machine.
  EXPECT_LT(elapsed, 20s);
}

}  // namespace
}  // namespace feature::llm
