// Engine overhead per agent step: whole workflow runs of 10, 50, 200 and 1,000 agent steps through
// stream_workflow_execute (database and run folder on the ordinary disk under the working
// folder, the fake model server answering at once), beside the same model requests sent
// straight to the fake in the same run (per step one streamed chat, the lesson search's
// embedding and one unload; per run the catalog and the lesson request). Overhead per step = (run wall time - direct wall time) / N.
// Every run is claimed in the live-run table (its entry and run-folder lock), as in the process.
// Run from the source root (or set CORVANE_SOURCE_DIR). The database and run folders go under
// the current folder, or under the folder given as the first argument: one in memory
// (/dev/shm) shows the overhead apart from the disk's flushes, which each save waits for.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../lib/app_context.h"
#include "../lib/fake_model.h"
#include "../lib/spawner_main.h"
#include "app/command_runner.h"
#include "app/default_registry.h"
#include "feature/app_context.h"
#include "feature/database.h"
#include "feature/lessons/extract.h"
#include "feature/llm/embed.h"
#include "feature/llm/chat.h"
#include "feature/llm/ollama_catalog.h"
#include "feature/llm/unload.h"
#include "feature/workflow/executor/execute.h"
#include "infra/call_context.h"
#include "infra/storage/sqlite/database.h"
#include "infra/stream/channel.h"
#include "infra/stream/event_sink.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A stream whose lines a thread of its own reads and drops.
class DrainedStream {
 public:
  DrainedStream() : DrainedStream(infra::stream::make_channel(64)) {}
  ~DrainedStream() {
    sink_.reset();
    reader_.join();
  }
  const infra::CallContext& call() const { return call_; }

 private:
  explicit DrainedStream(std::pair<infra::stream::ChunkSender, infra::stream::ChunkReceiver> ends)
      : receiver_(std::move(ends.second)),
        sink_(std::move(ends.first), infra::never_stops()),
        call_{infra::never_stops(), &sink_},
        reader_([this] {
          while (receiver_.receive()) {
          }
        }) {}
  infra::stream::ChunkReceiver receiver_;
  infra::stream::EventSink sink_;
  infra::CallContext call_;
  std::thread reader_;
};

void write_workflow(const fs::path& ws, int steps) {
  fs::create_directories(ws / ".orvikflow" / "agents");
  fs::create_directories(ws / ".orvikflow" / "workflows");
  std::ofstream(ws / ".orvikflow" / "agents" / "a.agent.yaml")
      << R"({"id":"a","name":"Agent","systemPrompt":"You help.","model":"bench:1"})";
  nlohmann::json nodes = nlohmann::json::array();
  nlohmann::json edges = nlohmann::json::array();
  nodes.push_back({{"id", "in"}, {"type", "input"}, {"position", {{"x", 0}, {"y", 0}}},
                   {"data", {{"label", "in"}}}});
  std::string previous = "in";
  for (int i = 0; i < steps; ++i) {
    const std::string id = "n" + std::to_string(i);
    nodes.push_back({{"id", id}, {"type", "agent"}, {"position", {{"x", 0}, {"y", 0}}},
                     {"data", {{"label", id}, {"agentId", "a"}}}});
    edges.push_back({{"id", "e" + id}, {"source", previous}, {"target", id}});
    previous = id;
  }
  nlohmann::json flow = {{"id", "flow" + std::to_string(steps)}, {"name", "Bench"},
                         {"nodes", nodes}, {"edges", edges}, {"version", 1}};
  std::ofstream(ws / ".orvikflow" / "workflows" / ("flow" + std::to_string(steps) + ".workflow.yaml"))
      << flow.dump();
}

double engine_run(const feature::AppContext& app, const feature::workflow::CommandRunner& commands,
                  const fs::path& ws, int steps) {
  feature::workflow::executor::WorkflowStreamRequest request;
  request.workflow_id = "flow" + std::to_string(steps);
  request.initial_input = "Benchmark input text for the first step.";
  request.workspace_root = ws.string();
  request.runs_dir = (ws / "runs").string();
  DrainedStream stream;
  const auto start = Clock::now();
  auto status = feature::workflow::executor::stream_workflow_execute(app, commands, request, stream.call());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) std::fprintf(stderr, "run failed: %s\n", status.error().display().c_str());
  return seconds;
}

double direct_requests(const feature::llm::OllamaEndpoints& endpoints, int steps) {
  DrainedStream stream;
  const auto start = Clock::now();
  (void)feature::llm::fetch_ollama_catalog(endpoints, {});
  for (int i = 0; i < steps; ++i) {
    feature::llm::StreamContext context{.node_id = "n", .step_index = static_cast<std::uint64_t>(i)};
    (void)feature::llm::embed_text(feature::lessons::extract::kEmbeddingModel,
                                   "Previous step output:\nHello world", endpoints, {});
    (void)feature::llm::stream_ollama_chat("bench:1", "You help.", "Previous step output:\nHello world",
                                           false, context, stream.call(), {}, endpoints);
    (void)feature::llm::unload_ollama_model("bench:1", endpoints, {});
  }
  (void)feature::llm::ollama_chat_once("llama3.1:8b", "Summarize", endpoints, {});
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::start_spawner()) return 1;
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::current_path();
  const fs::path work = base / ("bench-workflow-engine-" + std::to_string(getpid()));
  fs::create_directories(work);
  {
    bench::FakeModel fake(work);
    feature::llm::OllamaEndpoints endpoints;
    endpoints.local_base = fake.base();
    endpoints.cloud_base = fake.base();
    const auto context = bench::app_context(work, {.ollama = endpoints});
    const feature::AppContext& app = *context;
    const app::CommandRegistry registry = app::default_registry();
    const app::RegistryRunner commands(registry, app);
    const fs::path ws = work / "ws";
    std::printf("%-6s %12s %12s %14s %14s\n", "steps", "engine ms", "direct ms", "overhead/step",
                "engine/step");
    double first_overhead = 0;
    for (int steps : {10, 50, 200, 1000}) {
      write_workflow(ws, steps);
      (void)engine_run(app, commands, ws, steps);  // warm-up
      std::vector<double> engine, direct;
      for (int round = 0; round < 3; ++round) {
        engine.push_back(engine_run(app, commands, ws, steps));
        direct.push_back(direct_requests(endpoints, steps));
      }
      std::sort(engine.begin(), engine.end());
      std::sort(direct.begin(), direct.end());
      const double e = engine[1], d = direct[1];
      const double overhead_ms = (e - d) * 1000.0 / steps;
      if (steps == 10) first_overhead = overhead_ms;
      std::printf("%-6d %12.1f %12.1f %11.3f ms %11.3f ms\n", steps, e * 1000, d * 1000,
                  overhead_ms, e * 1000 / steps);
      if (steps > 10 && first_overhead > 0) {
        std::printf("%d-step overhead / 10-step overhead: %.2fx (target at most 1.2x, under 2 ms)\n",
                    steps, overhead_ms / first_overhead);
      }
    }
  }
  fs::remove_all(work);
  return 0;
}
