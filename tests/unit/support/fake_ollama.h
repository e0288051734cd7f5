#pragma once
// Runs tests/fakes/fake_ollama.py on a free loopback port for the life of the object. The
// scenario file is rewritten per test; the request log is read back as JSON values.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "feature/llm/endpoints.h"

namespace testing_support {

class FakeOllama {
 public:
  struct Options {
    bool tls = false;
  };
  FakeOllama() : FakeOllama(Options{}) {}
  explicit FakeOllama(Options options);
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string base_url() const;

  // Replaces the scenario: {"routes": {...}} as the fake documents it.
  void set_scenario(const nlohmann::json& scenario) const;
  // A scenario answering one path with one reply.
  void set_route(const std::string& path, const nlohmann::json& reply) const;

  // Every request received since the last clear, in order.
  std::vector<nlohmann::json> requests() const;
  // Requests to one path.
  std::vector<nlohmann::json> requests_to(const std::string& path) const;
  // Waits until a request to `path` has come, or `timeout` passes; true when one has.
  bool wait_for_request(const std::string& path, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  void clear_requests() const;

 private:
  std::string dir_;
  std::string scenario_path_;
  std::string log_path_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A test suite sharing one fake: started once per suite; each test begins with an empty
// scenario, an empty request log and endpoints aimed at the fake (the cloud one too).
class FakeOllamaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeOllama(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    fake_->clear_requests();
    fake_->set_scenario(nlohmann::json::object());
    endpoints_.local_base = fake_->base_url();
    endpoints_.cloud_base = fake_->base_url();
    endpoints_.cloud_host = "cloud.example";
  }

  static inline FakeOllama* fake_ = nullptr;
  feature::llm::OllamaEndpoints endpoints_;
};

// Sets an environment variable (or removes it, for nullptr) and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testing_support
