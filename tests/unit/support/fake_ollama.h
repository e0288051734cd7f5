#pragma once
// Runs tests/fakes/fake_ollama.py on a free loopback port for the life of the object. The
// scenario file is rewritten per test; the request log is read back as JSON values.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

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
  void clear_requests() const;

 private:
  std::string dir_;
  std::string scenario_path_;
  std::string log_path_;
  bool tls_ = false;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace testing_support
