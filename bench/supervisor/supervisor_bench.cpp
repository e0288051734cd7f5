// 50 MB through a child's two pipes (25 MB on each): throughput and the peak memory of the
// process that collects it. Then the cost of starting a child: `true` run to its end through
// the supervisor, alone and beside 200 children in flight, beside the same child started with
// posix_spawn and reaped at once. before_after.sh runs the starts against an older commit too.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "../lib/spawner_main.h"
#include "infra/process/supervisor.h"

extern char** environ;

namespace {

void BM_FiftyMegabytesThroughBothPipes(benchmark::State& state) {
  constexpr long kEach = 25L * 1024 * 1024;
  const std::string script = "head -c " + std::to_string(kEach) + " /dev/zero & head -c " +
                             std::to_string(kEach) + " /dev/zero >&2; wait";
  infra::process::SpawnerSupervisor supervisor;
  for (auto _ : state) {
    auto result = supervisor.run_tracked("sh", {"-c", script}, std::nullopt, {},
                                         infra::process::OutputKeep::tail_only(),
                                         std::chrono::minutes(2), {});
    if (!result.ok() || !result->end.success()) {
      state.SkipWithError("run failed");
      return;
    }
    benchmark::DoNotOptimize(result->output_tail);
  }
  state.SetBytesProcessed(state.iterations() * 2 * kEach);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FiftyMegabytesThroughBothPipes)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

bool run_true(benchmark::State& state) {
  auto result = infra::process::SpawnerSupervisor().run_tracked(
      "/bin/true", {}, std::nullopt, {}, infra::process::OutputKeep::tail_only(), std::chrono::minutes(1), {});
  if (result.ok() && result->end.success()) return true;
  state.SkipWithError("run failed");
  return false;
}

// Several threads at once, as concurrent commands start their programs.
void BM_RunTrue(benchmark::State& state) {
  for (auto _ : state) {
    if (!run_true(state)) return;
  }
}
BENCHMARK(BM_RunTrue)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(8);

// The same while 200 other children run (MCP servers, pulls, long conversions).
void BM_RunTrueBeside200(benchmark::State& state) {
  std::vector<infra::process::Child> running;
  for (int i = 0; i < 200; ++i) {
    infra::process::ChildSpec spec{.cancel = infra::never_stops()};
    spec.program = "/bin/sleep";
    spec.args = {"600"};
    spec.out = spec.err = infra::process::Stdio::null;
    auto child = infra::process::SpawnerSupervisor().start(spec);
    if (!child.ok()) {
      state.SkipWithError("cannot start the children in flight");
      return;
    }
    running.push_back(std::move(child).value());
  }
  for (auto _ : state) {
    if (!run_true(state)) return;
  }
  running.clear();  // kills and reaps them, after the timed loop
}
BENCHMARK(BM_RunTrueBeside200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: posix_spawn and waitpid alone, without pipes or a process descriptor.
void BM_PosixSpawnTrue(benchmark::State& state) {
  char arg0[] = "/bin/true";
  char* argv[] = {arg0, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      return;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_PosixSpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(8);

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks_with_spawner(argc, argv); }
