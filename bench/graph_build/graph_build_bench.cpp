// The workspace scan on all cores beside the bare runtime reading, parsing and dropping the
// same files on as many threads; then a whole build split into scan and store, and one
// subgraph query on the stored graph. bench/graph_build/run.sh makes the corpus and adds ctags.
// usage: bench_graph_build CORPUS_DIR

#include <time.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../lib/corpus_files.h"
#include "feature/database.h"
#include "feature/graph/parse_pool.h"
#include "feature/graph/query.h"
#include "feature/graph/scan.h"
#include "feature/graph/store.h"
#include "infra/storage/sqlite/database.h"

namespace fs = std::filesystem;

static double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const auto files = bench::corpus_files(root);
  std::size_t bytes = 0;
  for (const auto& f : files) {
    const auto size = fs::file_size(f);
    if (size > 0 && size <= feature::graph::scan::kMaxParsedFileSize) bytes += size;
  }
  const double mb = static_cast<double>(bytes) / 1e6;
  auto& pool = feature::graph::ParsePool::shared();

  // CPU seconds beside the wall times: on a shared machine the wall time follows the load,
  // the CPU a pass costs much less so.
  const double cpu0 = process_cpu_seconds();
  const double bare = bench::best_seconds(2, [&] {
    pool.run_all(files.size(), [&](std::size_t i) {
      thread_local bench::BareParser parser;
      const std::string text = bench::read_all(files[i]);
      if (!text.empty() && text.size() <= feature::graph::scan::kMaxParsedFileSize) parser.parse(bench::ext_of(files[i]), text);
    });
  });
  const double bare_cpu = (process_cpu_seconds() - cpu0) / 2;
  feature::graph::CodeGraph graph;
  double dropping_cpu = 0;
  // The previous run's graph is freed before the clock starts: dropping it is no part of a scan.
  const double scan = bench::best_seconds(2, [&] { graph = *feature::graph::scan::scan_workspace_graph(root); }, [&] {
    const double before = process_cpu_seconds();
    graph = {};
    dropping_cpu += process_cpu_seconds() - before;
  });
  const double scan_cpu = (process_cpu_seconds() - cpu0 - 2 * bare_cpu - dropping_cpu) / 2;
  std::printf("corpus: %zu files, %.1f MB parsed, %zu threads\n", files.size(), mb, pool.size());
  std::printf("bare runtime (read, parse, drop): %7.2f MB/s   cpu %.2f s\n", mb / bare, bare_cpu);
  std::printf("scan_workspace_graph:             %7.2f MB/s   cpu %.2f s   ratio %.2f (target >= 0.7), by cpu %.2f\n",
              mb / scan, scan_cpu, bare / scan, bare_cpu / scan_cpu);
  std::printf("SCAN_SECONDS=%.4f\nSCAN_MB=%.4f\n", scan, mb);

  const fs::path db = fs::temp_directory_path() / ("graph-bench-" + std::to_string(::getpid()));
  fs::create_directories(db);
  auto opened = feature::open_database((db / "data.db").string());
  if (!opened.ok()) {
    std::fprintf(stderr, "database: %s\n", opened.error().display().c_str());
    return 1;
  }
  auto provider = *opened;
  bool stored = false;
  const double store = bench::best_seconds(1, [&] { stored = feature::graph::upsert_graph(*provider, graph).ok(); });
  if (!stored) {
    std::fprintf(stderr, "storing the graph failed\n");
    return 1;
  }
  std::printf("graph.build: scan %.2f s + store %.2f s (%zu nodes, %zu edges)\n", scan, store, graph.nodes.size(),
              graph.edges.size());
  std::size_t found = 0;
  const double query = bench::best_seconds(1, [&] {
    auto stored = *feature::graph::load_full_graph(*provider);
    found = feature::graph::query::query_subgraph(stored, "file00000.rs", 2).nodes.size();
  });
  std::printf("graph.query_subgraph (load + query): %.2f s, %zu nodes\n", query, found);
  provider.reset();
  fs::remove_all(db);
  return 0;
}
