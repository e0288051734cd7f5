// Template filling over a 1 MiB template with a few hundred placeholders and 64 KiB values.

#include <benchmark/benchmark.h>

#include <string>

#include "feature/workflow/rules/template.h"

namespace {

using feature::workflow::rules::ExtraPlaceholder;
using feature::workflow::rules::TemplateValues;

const char* const kPlaceholders[] = {"{{initialInput}}",        "{{previousOutput}}",
                                     "{{lessonsLearned}}",      "{{taskContext}}",
                                     "{{projectGraphContext}}", "{{expectedSlideCount}}",
                                     "{{converterPath}}",       "{{transcriberPath}}"};

// About 1 MiB of prose with `count` placeholders spread evenly, cycling through all eight.
std::string make_template(int count) {
  const std::size_t size = 1u << 20;
  const std::size_t gap = size / static_cast<std::size_t>(count);
  std::string text;
  text.reserve(size + 64 * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < gap; ++k) text.push_back("lorem ipsum {dolor} sit "[k % 24]);
    text += kPlaceholders[i % 8];
  }
  return text;
}

void BM_Interpolate(benchmark::State& state) {
  const std::string text = make_template(static_cast<int>(state.range(0)));
  const std::string value(64 * 1024, 'v');
  const TemplateValues values{value, value, value, value, value, "12"};
  const std::vector<ExtraPlaceholder> extra{{"{{converterPath}}", "/opt/convert"},
                                            {"{{transcriberPath}}", "/opt/transcribe"}};
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    std::string out =
        feature::workflow::rules::interpolate_template_with_extra(text, values, extra);
    out_bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["output_MB"] = static_cast<double>(out_bytes) / (1 << 20);
}
BENCHMARK(BM_Interpolate)->Arg(100)->Arg(300)->Arg(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
