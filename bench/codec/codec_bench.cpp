// Decoding and writing throughput of the record codec on a 1 MiB record-heavy JSON text and a
// 100 KiB YAML file, beside nlohmann's own parser and writer on the same input.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "infra/codec/record.h"

namespace {

using namespace infra::codec;

// A record type names its fields once, in record(), where each JSON key is tied to a member. A new
// member has to be added there too, or the codec has no entry for it.
struct Step {
  std::string node_id;
  std::optional<std::string> agent_id;
  std::string status;
  std::string input;
  std::optional<std::string> output;
  std::optional<std::string> started_at;
  // The table is a function static, built on the first call and then shared by reference, so
  // decoding many steps does not rebuild it.
  static const Record<Step>& record() {
    static const Record<Step> r{"Step", {
        required("nodeId", &Step::node_id), optional("agentId", &Step::agent_id),
        required("status", &Step::status), required("input", &Step::input),
        optional("output", &Step::output), optional("startedAt", &Step::started_at),
    }, Positional::complete};
    return r;
  }
};

// Holds a list of Step, so decoding one run goes through a nested record as well as strings, an
// integer, a double, a bool and optional fields.
struct Run {
  std::string id;
  std::string workflow_id;
  std::optional<std::string> task_id;
  std::string status;
  std::vector<Step> steps;
  std::uint64_t count = 0;
  double score = 0;
  std::optional<bool> has_checkpoint;
  static const Record<Run>& record() {
    static const Record<Run> r{"Run", {
        required("id", &Run::id), required("workflowId", &Run::workflow_id),
        optional("taskId", &Run::task_id), required("status", &Run::status),
        required("steps", &Run::steps), required("count", &Run::count),
        required("score", &Run::score), optional("hasCheckpoint", &Run::has_checkpoint),
    }, Positional::complete};
    return r;
  }
};

// Adds whole runs until their compact JSON reaches target_bytes, so the result passes the target
// by less than one run. A target of 0 gives an empty list.
std::vector<Run> make_runs(std::size_t target_bytes) {
  std::vector<Run> runs;
  std::size_t bytes = 0;
  for (int i = 0; bytes < target_bytes; ++i) {
    Run r;
    // Adding i to a 12-digit number keeps the last group at 12 digits, so the ids all have the
    // same length.
    r.id = "2f1c7a9e-0b4d-4e5f-9a8b-" + std::to_string(100000000000 + i);
    r.workflow_id = "workflow-" + std::to_string(i % 17);
    // Runs 0, 3, 6 and so on have no task id, so the input holds optional fields both present and
    // absent.
    if (i % 3) r.task_id = "TASK-" + std::to_string(i);
    r.status = "completed";
    r.count = static_cast<std::uint64_t>(i) * 7919;
    // The 0.1 keeps the score from ever being whole: the fractions go 0.1, 0.35, 0.6, 0.85, so
    // readers and writers meet real decimals.
    r.score = i * 0.25 + 0.1;
    r.has_checkpoint = i % 2 == 0;
    for (int s = 0; s < 4; ++s) {
      Step st;
      st.node_id = "node-" + std::to_string(s);
      st.agent_id = "agent-" + std::to_string(s);
      st.status = "completed";
      // The quotes and the newline force writers to escape and parsers to unescape; the output
      // below adds a two-byte UTF-8 character.
      st.input = "Summarise the change \"" + std::to_string(i) + "\" in two lines.\nKeep names.";
      st.output = "The change touches caf\xc3\xa9 handling and the parser; nothing else moved.";
      st.started_at = "2024-05-01T12:00:00.250+00:00";
      r.steps.push_back(std::move(st));
    }
    // The extra byte is for the comma between array elements.
    bytes += encode_json_text(r).size() + 1;
    runs.push_back(std::move(r));
  }
  return runs;
}

// Made on first use and then shared. The benchmarks pass it as an argument to throughput, so it
// exists before the timed loop starts.
const std::string& json_text() {
  static const std::string text = encode_json_text(make_runs(1 << 20));
  return text;
}

const std::string& yaml_text() {
  // The 100 KiB are counted in compact JSON, as make_runs measures, so the YAML text itself has a
  // different size.
  static const std::string text = encode_yaml(make_runs(100 << 10));
  return text;
}

// Runs f once per iteration and reports the input's bytes per second.
template <class F>
void throughput(benchmark::State& state, const std::string& input, F&& f) {
  // The result is a temporary that dies at the end of the statement, so freeing it counts in the
  // time, alike for every benchmark here.
  for (auto _ : state) benchmark::DoNotOptimize(f());
  // The writers pass the text they produce as `input`, so their rates are bytes written and can be
  // set beside the readers' bytes read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Aborts on an error, so a decode that fails early cannot show up as a fast one. The value is
// moved out rather than copied, to keep a copy out of the time.
template <class T>
T must(infra::Result<T> r) {
  if (!r.ok()) std::abort();
  return std::move(r).value();
}

void BM_NlohmannParse(benchmark::State& state) {
  throughput(state, json_text(), [] { return nlohmann::json::parse(json_text()); });
}

void BM_ParseJsonFreeValue(benchmark::State& state) {
  throughput(state, json_text(), [] { return must(parse_json(json_text())); });
}

void BM_ReadJsonWithPositions(benchmark::State& state) {
  throughput(state, json_text(), [] { return must(read_json(json_text())); });
}

void BM_DecodeRecordsFromJsonText(benchmark::State& state) {
  throughput(state, json_text(), [] { return must(decode_json_text<std::vector<Run>>(json_text())); });
}

// The text is parsed before the loop, so only the step from JSON value to records is timed. Beside
// BM_DecodeRecordsFromJsonText this shows what going straight from the text costs.
void BM_DecodeRecordsFromJsonValue(benchmark::State& state) {
  const nlohmann::json value = nlohmann::json::parse(json_text());
  throughput(state, json_text(), [&] { return must(decode_json<std::vector<Run>>(value)); });
}

// ordered_json keeps the keys in the order of the text, where plain json would sort them, so the
// dump writes the fields in the same order as the input.
void BM_NlohmannDump(benchmark::State& state) {
  const nlohmann::ordered_json value = nlohmann::ordered_json::parse(json_text());
  throughput(state, json_text(), [&] { return value.dump(); });
}

// The records are decoded once before the loop; only writing them is timed.
void BM_EncodeRecordsToJsonText(benchmark::State& state) {
  const auto runs = must(decode_json_text<std::vector<Run>>(json_text()));
  throughput(state, json_text(), [&] { return encode_json_text(runs); });
}

void BM_DecodeRecordsFromYaml(benchmark::State& state) {
  throughput(state, yaml_text(), [] { return must(decode_yaml<std::vector<Run>>(yaml_text())); });
}

void BM_EncodeRecordsToYaml(benchmark::State& state) {
  const auto runs = must(decode_yaml<std::vector<Run>>(yaml_text()));
  throughput(state, yaml_text(), [&] { return encode_yaml(runs); });
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJsonFreeValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadJsonWithPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRecordsFromJsonText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRecordsFromJsonValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRecordsToJsonText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRecordsFromYaml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeRecordsToYaml)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
