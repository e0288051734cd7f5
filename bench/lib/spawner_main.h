#pragma once
// For the benchmarks that start children: the spawner is forked first, as the sidecar's main
// does, before the benchmark library or a fixture makes a thread.

#include <cstdio>

#include <benchmark/benchmark.h>

#include "infra/process/spawner.h"

namespace bench {

// Starts the spawner; false after saying why it could not.
inline bool start_spawner() {
  infra::Status started = infra::process::start_spawner();
  if (!started.ok()) std::fprintf(stderr, "cannot start the spawner: %s\n", started.error().message().c_str());
  return started.ok();
}

// main() of a Google Benchmark binary whose benchmarks start children.
inline int run_benchmarks_with_spawner(int argc, char** argv) {
  if (!start_spawner()) return 1;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
