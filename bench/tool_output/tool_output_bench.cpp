// The tool step's output text: a command's answer reduced to the step output from its JSON
// value, for a markdown answer and for a JSON object answer, at 256 KiB, 1 MiB and 4 MiB. The
// peer is the road through text it replaced: the answer written pretty and parsed again by
// nlohmann. Figures are MB/s of the pretty text.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include <nlohmann/json.hpp>

#include "feature/workflow/step/tool_commands.h"
#include "infra/codec/json_writer.h"

namespace {

using nlohmann::json;
namespace tool_commands = feature::workflow::step::tool_commands;

// A markdown report of about `bytes`: headings, table rows, quotes and code that need escaping.
json markdown_result(std::size_t bytes) {
  std::string markdown;
  markdown.reserve(bytes + 256);
  for (int i = 0; markdown.size() < bytes; ++i) {
    markdown += "## Endpoint " + std::to_string(i) + "\n\n| path | status |\n|---|---|\n";
    markdown += "| `/api/v1/items/" + std::to_string(i) + "` | 200 \"ok\" |\n\n";
    markdown += "```json\n{\"id\": " + std::to_string(i) + ", \"tags\": [\"a\", \"b\"]}\n```\n";
  }
  return json{{"markdown", std::move(markdown)}, {"warnings", {"slow endpoint", "no auth"}}};
}

// A probe-like object of about `bytes` of compact JSON: nested objects, arrays and numbers.
json object_result(std::size_t bytes) {
  json endpoints = json::array();
  std::size_t size = 0;
  for (int i = 0; size < bytes; ++i) {
    json endpoint = {{"path", "/api/v1/items/" + std::to_string(i)},
                     {"method", "GET"},
                     {"status", 200},
                     {"latencyMs", 12.5 + i % 7},
                     {"ok", true},
                     {"headers", {{"content-type", "application/json"}, {"x-id", i}}}};
    size += endpoint.dump().size() + 1;
    endpoints.push_back(std::move(endpoint));
  }
  return json{{"targetId", "local"}, {"endpoints", std::move(endpoints)}, {"reachable", true}};
}

json make_result(bool markdown, std::size_t bytes) {
  return markdown ? markdown_result(bytes) : object_result(bytes);
}

// What the step does: the step output from the answer's value.
void BM_StepOutput(benchmark::State& state, bool markdown) {
  const json result = make_result(markdown, static_cast<std::size_t>(state.range(0)));
  const std::size_t text_size = infra::codec::to_pretty(result).size();
  for (auto _ : state) {
    std::string output = tool_commands::normalize_tool_output(result);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

// The road it replaced: pretty text, parsed again, then the same reduction.
void BM_ThroughText(benchmark::State& state, bool markdown) {
  const json result = make_result(markdown, static_cast<std::size_t>(state.range(0)));
  const std::size_t text_size = infra::codec::to_pretty(result).size();
  for (auto _ : state) {
    const json reread = json::parse(infra::codec::to_pretty(result));
    std::string output = tool_commands::normalize_tool_output(reread);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_size));
}

// The peer: one nlohmann parse of the same pretty text.
void BM_NlohmannParse(benchmark::State& state, bool markdown) {
  const std::string text =
      infra::codec::to_pretty(make_result(markdown, static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    json parsed = json::parse(text);
    benchmark::DoNotOptimize(&parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

constexpr int64_t kKiB = 1024;

#define TOOL_OUTPUT_BENCH(fn, label, markdown)                              \
  BENCHMARK_CAPTURE(fn, label, markdown)                                    \
      ->Arg(256 * kKiB)->Arg(1024 * kKiB)->Arg(4096 * kKiB)                 \
      ->Unit(benchmark::kMillisecond)

TOOL_OUTPUT_BENCH(BM_StepOutput, markdown, true);
TOOL_OUTPUT_BENCH(BM_ThroughText, markdown, true);
TOOL_OUTPUT_BENCH(BM_NlohmannParse, markdown, true);
TOOL_OUTPUT_BENCH(BM_StepOutput, json_object, false);
TOOL_OUTPUT_BENCH(BM_ThroughText, json_object, false);
TOOL_OUTPUT_BENCH(BM_NlohmannParse, json_object, false);

}  // namespace

int main(int argc, char** argv) {
  // A long-running process reaches this state by itself: glibc raises its mmap threshold after
  // the first large free. Fixing it up front keeps the page faults of fresh mappings (costly on
  // a virtual machine) out of whichever benchmark happens to run first, ours or the peer.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
