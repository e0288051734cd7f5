// Credentials kept out of the texts peers send back (infra/secret_mask.h): a mask of what an
// MCP server is sent (a bearer token, another header, a URL's password) looked for in a tool's
// JSON answer with none in it (the common case: a check and no copy), and masked in one that
// quotes them here and there.

#include <benchmark/benchmark.h>

#include <string>

#include "infra/secret_mask.h"

namespace {

infra::SecretMask server_mask() {
  infra::SecretMask mask;
  mask.add_header("Authorization", "Bearer ghp_9fQ2xLmN7vR4tY8wZ1aB3cD5eF6gH0iJ");
  mask.add_header("X-Api-Key", "k3y+Base64/Style==");
  mask.add_url("https://alice:p%40ss-w0rd@mcp.example/mcp");
  return mask;
}

// A tool's answer: JSON text with escapes, URLs, percent signs and entities, as answers have.
std::string make_answer(std::size_t size, bool quoting) {
  std::string text;
  text.reserve(size + 512);
  for (int i = 0; text.size() < size; ++i) {
    text += R"({"type":"text","text":"Found 3 results for \"token\" in src\/auth.ts (line )" + std::to_string(i) +
            R"():\n  const t = getToken(); \/\/ Bearer tokens &amp; keys, 100%% done, see https:\/\/docs.example\/a?b=c&d=e\n"},)";
    text += "\n";
    if (quoting && i % 200 == 0) text += R"({"seen":"Bearer ghp_9fQ2xLmN7vR4tY8wZ1aB3cD5eF6gH0iJ"},)";
  }
  text.resize(size);
  return text;
}

void BM_SecretMaskAppearsIn(benchmark::State& state) {
  const infra::SecretMask mask = server_mask();
  const std::string text = make_answer(static_cast<std::size_t>(state.range(0)), false);
  for (auto _ : state) benchmark::DoNotOptimize(mask.appears_in(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SecretMaskAppearsIn)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_SecretMaskApply(benchmark::State& state) {
  const infra::SecretMask mask = server_mask();
  const std::string text = make_answer(static_cast<std::size_t>(state.range(0)), true);
  for (auto _ : state) {
    std::string out = mask.apply(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SecretMaskApply)->Arg(32 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
