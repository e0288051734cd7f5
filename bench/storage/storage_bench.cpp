// Storage throughput: schema writes in-process, and reads on the three readers while a writer
// keeps writing. Run: cmake --build build --target bench_storage && build/bench_storage
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "infra/codec/time.h"
#include "infra/codec/uuid.h"
#include "infra/storage/sqlite/provider.h"

namespace {

using infra::storage::sqlite::SqliteProvider;

struct BenchDb {
  std::filesystem::path dir;
  std::shared_ptr<SqliteProvider> provider;

  BenchDb() {
    dir = std::filesystem::temp_directory_path() /
          ("corvane-bench-" + infra::codec::new_uuid_v4());
    std::filesystem::create_directories(dir);
    provider = *SqliteProvider::open((dir / "data.db").string());
    (void)provider->init();
  }
  ~BenchDb() {
    provider.reset();
    std::filesystem::remove_all(dir);
  }
};

infra::SchemaRecord record(std::string id) {
  const auto now = infra::codec::now();
  return {std::move(id), "form", "A form", nlohmann::json{{"fields", {"a", "b", "c"}}}, now, now};
}

void BM_PutSchema(benchmark::State& state) {
  BenchDb db;
  std::size_t i = 0;
  for (auto _ : state) {
    auto status = db.provider->put_schema(record("id-" + std::to_string(i++)));
    if (!status.ok()) state.SkipWithError(status.error().message().c_str());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(BM_PutSchema)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Readers on every benchmark thread; a writer thread puts schemas all the while.
class ReadsUnderWriter : public benchmark::Fixture {
 public:
  void SetUp(const benchmark::State& state) override {
    if (state.thread_index() != 0) return;
    db_ = std::make_unique<BenchDb>();
    for (int i = 0; i < kRows; ++i) (void)db_->provider->put_schema(record("id-" + std::to_string(i)));
    stop_ = false;
    writes_ = 0;
    writer_ = std::thread([this] {
      std::size_t i = kRows;
      while (!stop_) {
        (void)db_->provider->put_schema(record("id-" + std::to_string(i++)));
        ++writes_;
      }
    });
  }
  void TearDown(const benchmark::State& state) override {
    if (state.thread_index() != 0) return;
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
  std::mt19937 pick(static_cast<unsigned>(state.thread_index()));
  std::int64_t reads = 0;
  for (auto _ : state) {
    auto got = db_->provider->get_schema("id-" + std::to_string(pick() % kRows));
    if (!got.ok() || !got->has_value()) state.SkipWithError("read failed");
    ++reads;
  }
  state.SetItemsProcessed(reads);
  if (state.thread_index() == 0) {
    state.counters["writes/s"] = benchmark::Counter(static_cast<double>(writes_.load()),
                                                    benchmark::Counter::kIsRate);
  }
}
BENCHMARK_REGISTER_F(ReadsUnderWriter, GetSchema)->Threads(3)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
