// Identifier masking over mixed prose and code with some non-ASCII text, beside one RE2 pass of
// the token pattern (ASCII word boundaries) that copies the text around each match.

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <string>

#include "feature/masking/mask.h"

namespace {

// Leftmost-first alternation; RE2's \b knows only ASCII word characters.
const char* const kPattern =
    R"((\b[A-Z][A-Za-z0-9]{2,}\b|\b[a-z][a-zA-Z0-9]{2,}\b|\b[a-z][a-z0-9]*(?:_[a-z0-9]+)+\b))";

// Prose, code and a little non-ASCII, repeated up to `size` bytes; identifiers vary per block
// so the replacement map keeps growing.
std::string make_text(std::size_t size) {
  std::string text;
  text.reserve(size + 512);
  for (int i = 0; text.size() < size; ++i) {
    const std::string n = std::to_string(i % 5000);
    text += "The parser reads each token and calls getUserName" + n +
            " before it returns.\n"
            "fn handle_request_" + n + "(ctx: &Context) -> Result<Response, AppError> {\n"
            "    let user_id = ctx.user_id; // café naïve 日本語 — ok\n"
            "    if user_id == 0 { return Err(AppError::invalid(\"id\")); }\n"
            "}\n"
            "Die Größe der Datei ist 2fa x1 ParserState" + n + " und LexerMode.\n";
  }
  text.resize(size);
  return text;
}

void BM_MaskText(benchmark::State& state) {
  const std::string text = make_text(static_cast<std::size_t>(state.range(0)));
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto result = feature::masking::mask_text(text);
    tokens = result->replacements.size();
    benchmark::DoNotOptimize(result->masked.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["distinct_tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_MaskText)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_Re2Pass(benchmark::State& state) {
  const std::string text = make_text(static_cast<std::size_t>(state.range(0)));
  static const RE2 re(kPattern);
  std::size_t matches = 0;
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size());
    re2::StringPiece rest(text);
    re2::StringPiece match;
    matches = 0;
    const char* copied = text.data();
    while (RE2::FindAndConsume(&rest, re, &match)) {
      out.append(copied, match.data());
      out += "fn";
      copied = match.data() + match.size();
      ++matches;
    }
    out.append(copied, text.data() + text.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_Re2Pass)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
