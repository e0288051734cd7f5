#pragma once
// The sidecar's command line and start-up, shared by the process entry point and by test
// builds of the same process: parse the options, open the database, assemble the context,
// bind, report the port, serve.

#include <functional>
#include <memory>

#include "infra/mcp/service.h"

namespace CLI {
class App;
}

namespace feature {
class AppContext;
struct AppSettings;
}

namespace infra::http {
struct ServerOptions;
}

namespace app {

// What a test build adds to the process; the real process uses none of it.
struct StartupExtras {
  // More options on the command line.
  std::function<void(CLI::App&)> add_options;
  // The MCP transport's settings, asked for once the command line is read.
  std::function<infra::mcp::McpServiceOptions()> mcp_options;
  // Changes the process's settings (its call limits) once the command line is read.
  std::function<void(feature::AppSettings&)> settings;
  // Changes the HTTP server's settings (its time limits) once the command line is read.
  std::function<void(infra::http::ServerOptions&)> server_options;
  // Called once the port file is written, before the server starts serving.
  std::function<void(const std::shared_ptr<feature::AppContext>&)> on_ready;
};

// Runs the sidecar; returns the process's exit status (2 for a usage error, 1 for a start-up
// failure). Serves until the process is killed.
int run_sidecar(int argc, char** argv, const StartupExtras& extras = {});

}  // namespace app
