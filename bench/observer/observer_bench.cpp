// Set-up time of a watch over 10,000 folders, and the time from a write to its event
// appearing in the queue (the 500 ms debounce included).

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "infra/watch/observer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path& tree() {
  static const fs::path root = [] {
    std::string tmpl = (fs::temp_directory_path() / "corvane-bench-XXXXXX").string();
    fs::path dir = mkdtemp(tmpl.data());
    for (int i = 0; i < 100; ++i) {
      for (int j = 0; j < 99; ++j) {
        fs::create_directories(dir / ("d" + std::to_string(i)) / ("e" + std::to_string(j)));
      }
    }
    return dir;  // 100 + 9,900 folders below the root
  }();
  return root;
}

void BM_WatchSetUp10kFolders(benchmark::State& state) {
  const auto& root = tree();
  for (auto _ : state) {
    infra::watch::SourceObserver observer;
    auto status = observer.watch("bench", root, {"*.md"});
    if (!status.ok()) {
      state.SkipWithError(status.error().message().c_str());
      return;
    }
    state.PauseTiming();
    (void)observer.unwatch("bench");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WatchSetUp10kFolders)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_WriteToEventLatency(benchmark::State& state) {
  const auto& root = tree();
  infra::watch::SourceObserver observer;
  if (auto status = observer.watch("bench", root, {"*.md"}); !status.ok()) {
    state.SkipWithError(status.error().message().c_str());
    return;
  }
  int n = 0;
  for (auto _ : state) {
    auto file = root / ("d" + std::to_string(n % 100)) / "e42" / ("f" + std::to_string(n) + ".md");
    ++n;
    std::ofstream(file) << "x";
    for (;;) {
      auto events = observer.poll_events();
      if (!events.empty()) break;
      std::this_thread::sleep_for(1ms);
    }
  }
}
BENCHMARK(BM_WriteToEventLatency)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(tree(), ec);
  return 0;
}
