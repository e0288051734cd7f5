// Storage throughput: schema writes in-process, reads on the three readers while a writer keeps
// writing, a run growing step by step, a large code graph, and a lessons read with embeddings.
// Run: cmake --build build --target bench_storage && build/bench_storage
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "feature/database.h"
#include "feature/graph/store.h"
#include "feature/lessons/store.h"
#include "feature/schema/store.h"
#include "feature/workflow/runs/sqlite_run_store.h"
#include "infra/codec/time.h"
#include "infra/codec/uuid.h"
#include "infra/storage/sqlite/database.h"

namespace {

using infra::storage::sqlite::Database;

// One database in a folder of its own; the UUID in the name keeps instances from sharing data.
// Each benchmark that makes one starts from an empty database.
struct BenchDb {
  std::filesystem::path dir;
  std::shared_ptr<Database> provider;

  BenchDb() {
    dir = std::filesystem::temp_directory_path() /
          ("corvane-bench-" + infra::codec::new_uuid_v4());
    std::filesystem::create_directories(dir);
    provider = *feature::open_database((dir / "data.db").string());
  }
  ~BenchDb() {
    // Members are destroyed only after this body, so the handle is dropped by hand before the
    // files under it are removed.
    provider.reset();
    std::filesystem::remove_all(dir);
  }
};

feature::schema::SchemaRecord record(std::string id) {
  const auto now = infra::codec::now();
  return {std::move(id), "form", "A form", nlohmann::json{{"fields", {"a", "b", "c"}}}, now, now};
}

void BM_PutSchema(benchmark::State& state) {
  BenchDb db;
  // Ids count up from 0 in a new database, so each put adds a row and none replaces an earlier
  // one.
  std::size_t i = 0;
  for (auto _ : state) {
    auto status = feature::schema::put_schema(*db.provider, record("id-" + std::to_string(i++)));
    if (!status.ok()) state.SkipWithError(status.error().message().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
// Wall time is reported because CPU time would leave out the time spent waiting for the disk.
BENCHMARK(BM_PutSchema)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Readers on every benchmark thread; a writer thread puts schemas all the while.
class ReadsUnderWriter : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State& state) override {
    // The library calls SetUp on every benchmark thread, but the fixture is shared, so thread 0
    // alone fills it. The others wait at the barrier that opens the timed loop and touch db_ only
    // after that.
    if (state.thread_index() != 0) return;
    db_ = std::make_unique<BenchDb>();
    for (int i = 0; i < kRows; ++i) (void)feature::schema::put_schema(*db_->provider, record("id-" + std::to_string(i)));
    stop_ = false;
    writes_ = 0;
    writer_ = std::thread([this] {
      // The writer starts at id-10000, just past the rows stored above, so it adds rows and never
      // rewrites one that the readers pick.
      std::size_t i = kRows;
      while (!stop_) {
        (void)feature::schema::put_schema(*db_->provider, record("id-" + std::to_string(i++)));
        ++writes_;
      }
    });
  }
  void TearDown(const benchmark::State& state) override {
    if (state.thread_index() != 0) return;
    // The order matters: the writer uses db_ until it sees the flag, so it must be stopped and
    // joined before the database is released.
    stop_ = true;
    writer_.join();
    db_.reset();
  }

  static constexpr int kRows = 10000;
  std::unique_ptr<BenchDb> db_;
  std::thread writer_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> writes_{0};
};

BENCHMARK_DEFINE_F(ReadsUnderWriter, GetSchema)(benchmark::State& state) {
  // Seeding with the thread index gives each reader a different sequence of ids that is the same
  // on every run.
  std::mt19937 pick(static_cast<unsigned>(state.thread_index()));
  std::int64_t reads = 0;
  for (auto _ : state) {
    auto got = feature::schema::get_schema(*db_->provider, "id-" + std::to_string(pick() % kRows));
    // pick() % kRows stays within 0 to 9999, and those rows were all stored in SetUp, so an empty
    // answer counts as a failure just like an error.
    if (!got.ok() || !got->has_value()) state.SkipWithError("read failed");
    ++reads;
  }
  state.SetItemsProcessed(reads);
  // Counters are summed over the threads, so only one may report the shared total. The writer is
  // still running here, which is why writes_ is atomic.
  if (state.thread_index() == 0) {
    state.counters["writes/s"] = benchmark::Counter(static_cast<double>(writes_.load()),
                                                    benchmark::Counter::kIsRate);
  }
}
BENCHMARK_REGISTER_F(ReadsUnderWriter, GetSchema)->Threads(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

// One upsert of a run that holds `steps` step runs of 64 KiB output each: what the engine pays
// after every step as a run grows.
void BM_UpsertGrowingRun(benchmark::State& state) {
  BenchDb db;
  feature::workflow::runs::WorkflowRun run;
  run.id = infra::codec::new_uuid_v4();
  run.workflow_id = "wf";
  run.status = feature::workflow::RunStatus::Running;
  run.initial_input = "go";
  run.created_at = run.updated_at = infra::codec::now_rfc3339();
  // 65,536 bytes per step, so the run with 100 steps carries about 6.5 MB of output in each
  // upsert.
  const std::string output(64 * 1024, 'x');
  for (int i = 0; i < state.range(0); ++i) {
    run.steps.push_back({.node_id = "node-" + std::to_string(i), .agent_id = "agent",
                         .status = feature::workflow::StepStatus::Completed, .input = "in",
                         .output = output, .started_at = run.created_at,
                         .completed_at = run.created_at});
  }
  for (auto _ : state) {
    // The run id stays the same, so the first iteration stores the run and later ones meet it
    // already there, as when a growing run is saved again.
    auto status = feature::workflow::runs::SqliteRunStore(db.provider).upsert_run(run);
    if (!status.ok()) state.SkipWithError(status.error().message().c_str());
  }
}
BENCHMARK(BM_UpsertGrowingRun)->Arg(1)->Arg(10)->Arg(50)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// Linux gives ru_maxrss in KiB, hence the division to MiB. It is the peak of the whole process and
// never falls, so benchmarks run earlier in the same process count too.
long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A workspace-sized graph: 200,000 nodes and 250,000 edges written whole, then read whole.
void BM_GraphUpsertAndLoad(benchmark::State& state) {
  using namespace feature::graph;
  BenchDb db;
  CodeGraph graph;
  graph.workspace_root = "/ws";
  graph.scanned_at = infra::codec::now_rfc3339();
  for (int i = 0; i < 200000; ++i) {
    // Twenty symbols share a path: symbols 40 to 59 all land in src/module2/file.rs, which makes
    // 10,000 paths in all.
    const std::string path = "src/module" + std::to_string(i / 20) + "/file.rs";
    graph.nodes.push_back({node_id(path, "symbol" + std::to_string(i)), NodeKind::Function,
                           "symbol" + std::to_string(i), path, 10, 20, "fn symbol(a: u32) -> u32"});
  }
  for (int i = 0; i < 250000; ++i) {
    // Edges take their ids from the nodes, so the nodes must be filled first. Edge 3 runs from
    // node 3 to node 22 (3 * 7 + 1) as Uses. No node points at itself: the two indexes differ by
    // 6i + 1, which is odd and so never a multiple of 200,000.
    graph.edges.push_back({graph.nodes[i % 200000].id, graph.nodes[(i * 7 + 1) % 200000].id,
                           i % 2 ? EdgeKind::Uses : EdgeKind::Import});
  }
  double upsert_s = 0, load_s = 0;
  for (auto _ : state) {
    // The benchmark's own time covers write and read together; these three clock readings split it
    // into the two counters.
    auto t0 = std::chrono::steady_clock::now();
    auto status = feature::graph::upsert_graph(*db.provider, graph);
    auto t1 = std::chrono::steady_clock::now();
    auto loaded = feature::graph::load_full_graph(*db.provider);
    auto t2 = std::chrono::steady_clock::now();
    if (!status.ok() || !loaded.ok()) state.SkipWithError("graph write or read failed");
    benchmark::DoNotOptimize(loaded);
    // Assigned, not added up, so the counters show the last iteration. With two iterations that is
    // the second write, into a database that already holds the graph.
    upsert_s = std::chrono::duration<double>(t1 - t0).count();
    load_s = std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["upsert_s"] = upsert_s;
  state.counters["load_s"] = load_s;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_mib());
}
BENCHMARK(BM_GraphUpsertAndLoad)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The lessons search's read: the 100 newest lessons of an agent, 768-dimension embeddings.
void BM_ListLessons(benchmark::State& state) {
  BenchDb db;
  // The fixed seed makes the embedding values the same on every run.
  std::mt19937 random(1);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  // More lessons are stored than the 100 asked for below, so the limit has to cut the list and the
  // size check can expect exactly 100.
  for (int i = 0; i < 150; ++i) {
    feature::lessons::AgentLesson lesson{infra::codec::new_uuid_v4(), "agent", "wf", std::nullopt,
                                         "Check the inputs before the long step.", {},
                                         infra::codec::now_rfc3339()};
    for (int d = 0; d < 768; ++d) lesson.embedding.push_back(unit(random));
    (void)feature::lessons::upsert_agent_lesson(*db.provider, lesson);
  }
  for (auto _ : state) {
    auto lessons = feature::lessons::list_agent_lessons(*db.provider, "agent", std::nullopt, 100);
    if (!lessons.ok() || lessons->size() != 100) state.SkipWithError("lessons read failed");
    benchmark::DoNotOptimize(lessons);
  }
}
BENCHMARK(BM_ListLessons)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Stands outside the unnamed namespace because the main it defines must be the global one.
BENCHMARK_MAIN();
