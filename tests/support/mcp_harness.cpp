// mcp_harness: the sidecar process, as start-up builds it, plus a reader of standard input
// through which black-box tests register delegated steps the way the workflow engine does.
//
// Each input line is {"runsDir": text or null, "task": {the fifteen keys of mcp-task.json}};
// it goes to register_delegated_task, and one line on standard error answers it: "ok" or
// "error: {display text}" (also for a line that does not decode). A line {"advanceMcpClockMs": N}
// instead moves the clock of the MCP session table N ms ahead, answered "ok" once it has, so
// tests see a session's idle limit pass without waiting for it. End of input changes nothing.
// More options set the MCP transport's keep-alive interval and idle limit, the time limits
// of mcp.server.test, of each api.probe request and of each probe that finds how graphify
// starts, and the time a connection has to send a request head, so tests need not wait for
// the real ones.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/hidden_secret.h"
#include "app/startup.h"
#include "feature/app_context.h"
#include "feature/workflow/delegation/delegation.h"
#include "infra/codec/record.h"
#include "infra/http/server.h"
#include "infra/log.h"
#include "infra/process/spawner.h"

namespace {

namespace codec = infra::codec;
using feature::workflow::delegation::McpDelegatedTask;

struct RegisterLine {
  std::optional<std::string> runs_dir;
  McpDelegatedTask task;
  static const codec::Record<RegisterLine>& record() {
    static const codec::Record<RegisterLine> r{"RegisterLine",
                                               {
                                                   codec::optional("runsDir", &RegisterLine::runs_dir),
                                                   codec::required("task", &RegisterLine::task),
                                               }};
    return r;
  }
};

struct ClockLine {
  std::uint64_t advance_ms = 0;
  static const codec::Record<ClockLine>& record() {
    static const codec::Record<ClockLine> r{"ClockLine", {codec::required("advanceMcpClockMs", &ClockLine::advance_ms)}};
    return r;
  }
};

// How far the session table's clock runs ahead of the steady clock.
std::atomic<std::int64_t> mcp_clock_ahead_ms{0};

std::chrono::steady_clock::time_point mcp_clock() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(mcp_clock_ahead_ms.load());
}

void read_registrations(std::shared_ptr<feature::AppContext> context) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    if (auto clock = codec::decode_json_text<ClockLine>(line); clock.ok()) {
      mcp_clock_ahead_ms += static_cast<std::int64_t>(clock->advance_ms);
      std::cerr << "ok" << std::endl;
      continue;
    }
    auto decoded = codec::decode_json_text<RegisterLine>(line);
    infra::Status status = decoded.ok()
                               ? feature::workflow::delegation::register_delegated_task(context->mcp_state(), decoded->runs_dir,
                                                                     std::move(decoded->task))
                               : infra::Status(decoded.error());
    if (status.ok()) {
      std::cerr << "ok" << std::endl;
    } else {
      std::cerr << "error: " << status.error().display() << std::endl;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  app::Arguments arguments(argc, argv);
  if (infra::Status spawner = infra::process::start_spawner(); !spawner.ok()) {
    std::cerr << "Error: cannot start the spawner: " << spawner.error().message() << std::endl;
    return 1;
  }
  infra::log::init();
  std::uint64_t keep_alive_ms = 15000;
  std::uint64_t idle_limit_ms = 3600000;
  feature::CallLimits limits;
  std::uint64_t server_test_ms = static_cast<std::uint64_t>(limits.mcp_server_test.count());
  std::uint64_t api_probe_ms = static_cast<std::uint64_t>(limits.api_probe.count());
  std::uint64_t runtime_probe_ms = static_cast<std::uint64_t>(limits.runtime_probe.count());
  std::uint64_t request_head_ms = static_cast<std::uint64_t>(infra::http::kRequestHeadTimeout.count());
  app::StartupExtras extras;
  extras.add_options = [&](CLI::App& app) {
    app.add_option("--mcp-keep-alive-ms", keep_alive_ms);
    app.add_option("--mcp-idle-limit-ms", idle_limit_ms);
    app.add_option("--mcp-server-test-ms", server_test_ms);
    app.add_option("--api-probe-ms", api_probe_ms);
    app.add_option("--runtime-probe-ms", runtime_probe_ms);
    app.add_option("--request-head-ms", request_head_ms);
  };
  extras.server_options = [&](infra::http::ServerOptions& options) {
    options.request_head_timeout = std::chrono::milliseconds(request_head_ms);
  };
  extras.mcp_options = [&] {
    infra::mcp::McpServiceOptions options;
    options.keep_alive = std::chrono::milliseconds(keep_alive_ms);
    options.idle_limit = std::chrono::milliseconds(idle_limit_ms);
    options.clock = mcp_clock;
    return options;
  };
  extras.settings = [&](feature::AppSettings& settings) {
    settings.limits.mcp_server_test = std::chrono::milliseconds(server_test_ms);
    settings.limits.api_probe = std::chrono::milliseconds(api_probe_ms);
    settings.limits.runtime_probe = std::chrono::milliseconds(runtime_probe_ms);
  };
  extras.on_ready = [&](const std::shared_ptr<feature::AppContext>& context) {
    std::thread(read_registrations, context).detach();
  };
  return app::run_sidecar(arguments.argc(), arguments.argv(), extras);
}
