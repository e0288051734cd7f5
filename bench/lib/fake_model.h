#pragma once
// The fake model server of tests/fakes on a free loopback port, for the C++ benchmarks: started
// with an optional scenario file, ready once it has written its port file, killed with its
// process group when the object goes. The source root is CORVANE_SOURCE_DIR or the working
// folder.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "infra/process/supervisor.h"

namespace bench {

class FakeModel {
 public:
  explicit FakeModel(const std::filesystem::path& dir,
                     const std::optional<std::filesystem::path>& scenario = std::nullopt) {
    const char* source_dir = std::getenv("CORVANE_SOURCE_DIR");
    const std::filesystem::path root =
        source_dir ? std::filesystem::path(source_dir) : std::filesystem::current_path();
    const std::filesystem::path port_file = dir / "port";
    infra::process::ChildSpec spec{.cancel = infra::never_stops()};
    spec.program = "/usr/bin/python3";
    spec.args = {(root / "tests/fakes/fake_ollama.py").string(), "--port", "0", "--port-file",
                 port_file.string()};
    if (scenario) spec.args.insert(spec.args.end(), {"--scenario", scenario->string()});
    spec.out = infra::process::Stdio::inherit;
    spec.err = infra::process::Stdio::inherit;
    auto child = infra::process::SpawnerSupervisor().start(spec);
    if (!child.ok()) {
      std::fprintf(stderr, "cannot start the fake model server: %s\n",
                   child.error().message().c_str());
      return;
    }
    child_.emplace(std::move(child).value());
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      std::ifstream(port_file) >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (port_ == 0) std::fprintf(stderr, "the fake model server wrote no port\n");
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::optional<infra::process::Child> child_;  // dropping it kills and reaps the fake
  int port_ = 0;
};

}  // namespace bench
