// Deltas per second through stream_ollama_chat while the fake model server streams 100,000
// small chunks as fast as it can, and the process CPU time spent per delta (the relay and the
// reader of the channel; the fake runs in its own process). The fake read directly, without
// the relay, gives the baseline. Run from the source root (or set CORVANE_SOURCE_DIR).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "../lib/fake_model.h"
#include "../lib/spawner_main.h"

#include "feature/llm/chat.h"
#include "infra/http_client/http_client.h"
#include "infra/call_context.h"
#include "infra/stream/channel.h"
#include "infra/stream/event_sink.h"

namespace {

namespace fs = std::filesystem;
constexpr int kDeltas = 100000;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fake streaming kDeltas small chunks per chat request, in a scratch folder of its own.
class Fake {
 public:
  Fake() : dir_(make_dir()), model_(dir_, dir_ / "scenario.json") {}
  ~Fake() { fs::remove_all(dir_); }
  std::string base() const { return model_.base(); }

 private:
  static fs::path make_dir() {
    fs::path dir = fs::temp_directory_path() / ("chat-relay-" + std::to_string(getpid()));
    fs::create_directories(dir);
    nlohmann::json line = {{"message", {{"role", "assistant"}, {"content", "tok "}}},
                           {"done", false}};
    std::ofstream(dir / "scenario.json")
        << nlohmann::json{{"routes",
                           {{"/api/chat",
                             {{"repeat", {{"line", line}, {"count", kDeltas}, {"batch", 256}}}}}}}}
               .dump();
    return dir;
  }
  fs::path dir_;
  bench::FakeModel model_;
};

Fake& fake() {
  static Fake instance;
  return instance;
}

void BM_FakeReadDirectly(benchmark::State& state) {
  auto client = *infra::http_client::HttpClient::create();
  std::int64_t lines = 0;
  for (auto _ : state) {
    auto response = client.send(infra::http_client::HttpRequest::post_json(
        fake().base() + "/api/chat", R"({"stream":true})"), {});
    if (!response.ok()) {
      state.SkipWithError(response.error().message().c_str());
      break;
    }
    std::string body = *response->read_all(64 << 20);
    lines += std::count(body.begin(), body.end(), '\n');
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines),
                                                 benchmark::Counter::kIsRate);
}

void BM_ChatRelay(benchmark::State& state) {
  feature::llm::OllamaEndpoints endpoints;
  endpoints.local_base = fake().base();
  std::int64_t deltas = 0;
  double cpu = 0;
  for (auto _ : state) {
    auto [sender, receiver] = infra::stream::make_channel(32);
    std::int64_t received = 0;
    double cpu_start = process_cpu_seconds();
    std::thread reader([&received, r = std::move(receiver)]() mutable {
      while (auto chunk = r.receive()) ++received;
    });
    std::optional<infra::stream::EventSink> sink(std::in_place, std::move(sender), std::stop_token{});
    infra::CallContext call{.cancel = infra::never_stops(), .events = &*sink};
    auto reply = feature::llm::stream_ollama_chat("bench", "", "go", false, {}, call, {}, endpoints);
    sink.reset();
    reader.join();
    cpu += process_cpu_seconds() - cpu_start;
    if (!reply.ok()) state.SkipWithError(reply.error().message().c_str());
    deltas += received - 1;  // less the progress line
  }
  state.counters["deltas/s"] = benchmark::Counter(static_cast<double>(deltas),
                                                  benchmark::Counter::kIsRate);
  state.counters["cpu_us/delta"] = cpu * 1e6 / static_cast<double>(deltas);
}

BENCHMARK(BM_FakeReadDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ChatRelay)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return bench::run_benchmarks_with_spawner(argc, argv); }
