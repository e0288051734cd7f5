/*
 * Starts a Python fake server as a child process and talks to it through files in a temporary
 * folder: the child writes its port to one, the scenario goes in through another, and requests
 * come back from a log. The constructor returns once the port is known, so base_url is usable from
 * then on; the destructor stops the child before it removes the folder. ScopedEnv, apart from
 * this, swaps an environment variable for the length of a scope.
 */
#include "support/fake_ollama.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/source_tree.h"

extern char** environ;

namespace testing_support {
namespace fs = std::filesystem;

FakeOllama::FakeOllama(Options options) : tls_(options.tls) {
  // A writable array, since mkdtemp replaces the X's in place.
  char pattern[] = "/tmp/fake-ollama-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  scenario_path_ = dir_ + "/scenario.json";
  log_path_ = dir_ + "/requests.jsonl";
  std::string port_file = dir_ + "/port";
  std::string script = test_support::source_dir() + "/tests/fakes/fake_ollama.py";
  std::string fixtures = test_support::fixtures_dir() + "/http_client/";

  std::vector<std::string> args = {"/usr/bin/python3", script,          "--port",
                                   "0",                "--port-file",   port_file,
                                   "--scenario",       scenario_path_, "--log",
                                   log_path_};
  if (tls_) {
    args.insert(args.end(), {"--tls-cert", fixtures + "self_signed.crt", "--tls-key",
                             fixtures + "self_signed.key"});
  }
  // These pointers lead into the strings of args, so args must not change between here and the
  // spawn; the list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    throw std::runtime_error("cannot start the fake Ollama");
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    // Reading fails while the file is missing or still empty, and the loop tries again 20 ms later
    // until 15 seconds are up.
    if (in >> port_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Left running, it would hold the test's output open, and the run would never end.
  kill(pid_, SIGKILL);
  // Reaped here because the destructor does not run for an object whose constructor throws.
  waitpid(pid_, nullptr, 0);
  throw std::runtime_error("the fake Ollama did not report its port");
}

FakeOllama::~FakeOllama() {
  // A pid of -1 passed to kill would signal every process the user may signal, hence the guard.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting first means the child no longer writes to the folder when it is removed.
    waitpid(pid_, &status, 0);
  }
  // With an error code remove_all reports failure without throwing a filesystem error, which must
  // not leave a destructor.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string FakeOllama::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeOllama::set_scenario(const nlohmann::json& scenario) const {
  // Written beside the target and then renamed over it, so that a reader finds either the old
  // scenario or the new one whole. The inner block closes the stream, which flushes it, before the
  // rename.
  std::string tmp = scenario_path_ + ".tmp";
  {
    std::ofstream out(tmp);
    out << scenario.dump();
  }
  fs::rename(tmp, scenario_path_);
}

void FakeOllama::set_route(const std::string& path, const nlohmann::json& reply) const {
  // For path "/a" and reply r this gives {"routes": {"/a": r}}; routes set earlier are dropped,
  // not added to.
  set_scenario({{"routes", {{path, reply}}}});
}

std::vector<nlohmann::json> FakeOllama::requests() const {
  std::vector<nlohmann::json> out;
  // Opened anew on each call, so later entries are seen; a log that does not exist yet gives an
  // empty list.
  std::ifstream in(log_path_);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::vector<nlohmann::json> FakeOllama::requests_to(const std::string& path) const {
  std::vector<nlohmann::json> out;
  for (auto& r : requests()) {
    if (r["path"] == path) out.push_back(r);
  }
  return out;
}

bool FakeOllama::wait_for_request(const std::string& path, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is read before the clock, so a timeout of zero still looks once.
  while (requests_to(path).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FakeOllama::clear_requests() const {
  // A log that is already absent is no error.
  std::error_code ignored;
  fs::remove(log_path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before the change below, which may invalidate the pointer getenv returned. An unset
  // variable leaves old_ empty, while one set to "" is kept as an empty string, so the destructor
  // can tell them apart.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace testing_support
