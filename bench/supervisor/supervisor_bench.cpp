// 50 MB through a child's two pipes (25 MB on each): throughput and the peak memory of the
// process that collects it.

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "infra/process/supervisor.h"

namespace {

void BM_FiftyMegabytesThroughBothPipes(benchmark::State& state) {
  constexpr long kEach = 25L * 1024 * 1024;
  const std::string script = "head -c " + std::to_string(kEach) + " /dev/zero & head -c " +
                             std::to_string(kEach) + " /dev/zero >&2; wait";
  infra::process::ProcessSupervisor supervisor;
  for (auto _ : state) {
    auto result = supervisor.run_tracked("sh", {"-c", script}, std::nullopt, {}, std::chrono::minutes(2));
    if (!result.ok() || !result->success) {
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

}  // namespace

BENCHMARK_MAIN();
