// A run growing to 200 steps of 64 KiB outputs: the cost of one checkpoint write and one run
// upsert at each size. Bytes per second that stay flat as the run grows mean the cost is
// proportional to the run's size.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "feature/database.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/runs/sqlite_run_store.h"
#include "infra/codec/record.h"
#include "infra/codec/uuid.h"
#include "infra/storage/sqlite/database.h"

namespace {

namespace fs = std::filesystem;
using feature::workflow::runs::WorkflowCheckpoint;
using feature::workflow::runs::WorkflowRun;
using feature::workflow::runs::WorkflowStepRun;

// At 200 steps the outputs alone come to 200 * 64 KiB = 12.5 MiB, which dwarfs the ids and times
// around them.
constexpr std::size_t kOutputBytes = 64 * 1024;

// The member initialiser picks the unique name before the constructor body creates the folder.
// Declare it first in a benchmark: locals are destroyed in reverse order, so an open database is
// let go before its folder is removed.
struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("corvane-bench-" + infra::codec::new_uuid_v4());
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

// Each output is one letter repeated, chosen by i % 26, so step 27 is all 'b'. Plain letters need
// no JSON escapes, which keeps the encoded size close to the raw size. Ids and times are fixed as
// well, so the same count gives the same steps.
std::vector<WorkflowStepRun> steps(std::size_t count) {
  std::vector<WorkflowStepRun> out;
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(WorkflowStepRun{.node_id = "node-" + std::to_string(i),
                                  .agent_id = "writer",
                                  .agent_name = "Writer",
                                  .status = feature::workflow::StepStatus::Completed,
                                  .input = "step input " + std::to_string(i),
                                  .output = std::string(kOutputBytes, static_cast<char>('a' + i % 26)),
                                  .started_at = "2024-05-01T12:00:00.250+00:00",
                                  .completed_at = "2024-05-01T12:00:01.500+00:00"});
  }
  return out;
}

// Every call draws a new id, so a caller that wants to write the same run again has to keep the
// value it got.
WorkflowRun run_of(std::size_t step_count) {
  return WorkflowRun{.id = infra::codec::new_uuid_v4(),
                     .workflow_id = "wf",
                     .status = feature::workflow::RunStatus::Running,
                     .initial_input = "start",
                     .steps = steps(step_count),
                     .created_at = "2024-05-01T12:00:00+00:00",
                     .updated_at = "2024-05-01T12:00:00+00:00"};
}

// The checkpoint carries previous_output beside the steps, one more block of 64 KiB. With one step
// that is about 128 KiB of output, so the smallest size is not a single block.
void BM_WriteCheckpoint(benchmark::State& state) {
  TempFolder tmp;
  WorkflowCheckpoint checkpoint{.run_id = infra::codec::new_uuid_v4(),
                                .workflow_id = "wf",
                                .next_step_index = static_cast<std::uint64_t>(state.range(0)),
                                .initial_input = "start",
                                .previous_output = std::string(kOutputBytes, 'z'),
                                .completed_steps = steps(static_cast<std::size_t>(state.range(0))),
                                .execution_order = {},
                                .status = feature::workflow::RunStatus::Running,
                                .updated_at = "2024-05-01T12:00:00+00:00"};
  // Measured once before the loop with the pretty encoder, the form a checkpoint is written in, so
  // this extra encoding costs no measured time.
  const auto bytes = infra::codec::encode_pretty_json(checkpoint).size();
  // One set of locks serves all iterations, as does one run id, so creating them is not part of a
  // write's cost.
  feature::workflow::runs::CheckpointLocks locks;
  for (auto _ : state) {
    auto status = feature::workflow::runs::write_checkpoint(locks, tmp.path, checkpoint);
    if (!status.ok()) state.SkipWithError(status.error().message().c_str());
  }
  // Bytes of one write times the number of writes; the library divides by the time. This is the
  // figure that should stay flat from 1 to 200 steps.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
// Real time, because a thread waiting for the disk uses almost no CPU time and the wait would go
// uncounted.
BENCHMARK(BM_WriteCheckpoint)->Arg(1)->Arg(25)->Arg(50)->Arg(100)->Arg(200)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// The run is built once, so every iteration sends the same id. Only the first upsert meets a
// database without that run; the later ones meet the row already there, which is therefore the
// case mostly measured.
void BM_UpsertRun(benchmark::State& state) {
  TempFolder tmp;
  auto provider = *feature::open_database((tmp.path / "data.db").string());
  feature::workflow::runs::SqliteRunStore runs(provider);
  const WorkflowRun run = run_of(static_cast<std::size_t>(state.range(0)));
  // Sized with the compact encoder, since that is the text the database holds.
  const auto bytes = infra::codec::encode_json_text(run).size();
  for (auto _ : state) {
    auto status = runs.upsert_run(run);
    if (!status.ok()) state.SkipWithError(status.error().message().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["row_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_UpsertRun)->Arg(1)->Arg(25)->Arg(50)->Arg(100)->Arg(200)
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// The text alone (compact for the database, pretty for the checkpoint), to tell the encoding's
// share of a write from the file system's and the database's.
void BM_EncodeRunText(benchmark::State& state) {
  // The first argument is the number of steps, the second the form: 0 is compact, 1 is pretty.
  const WorkflowRun run = run_of(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = state.range(1) ? infra::codec::encode_pretty_json(run)
                                      : infra::codec::encode_json_text(run);
    bytes = text.size();
    // Without this the compiler could treat the text as unused and drop work that is meant to be
    // timed.
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
// ArgsProduct pairs each size with each form, six cases in all; 200/1 is the pretty text of 200
// steps.
BENCHMARK(BM_EncodeRunText)->ArgsProduct({{1, 50, 200}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
