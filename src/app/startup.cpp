#include "app/startup.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/default_registry.h"
#include "app/routes.h"
#include "feature/app_context.h"
#include "feature/database.h"
#include "feature/workflow/runs/reconcile.h"
#include "infra/auth.h"
#include "infra/codec/paths.h"
#include "infra/exec/elastic_pool.h"
#include "infra/fs/file_io.h"
#include "infra/http/server.h"
#include "infra/local_data.h"
#include "infra/log.h"
#include "infra/process/descriptor_limit.h"

namespace {

struct Cli {
  std::uint16_t port = 0;
  std::optional<std::string> db_path;
  std::optional<std::string> port_file;
  std::optional<std::string> secret;
  std::optional<std::string> socket_file;
  std::optional<std::string> extension_root;
};

// Decimal digits only (a leading '+' allowed), 0 to 65535.
std::string check_port(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool ok = !digits.empty() && digits.size() <= 5;
  unsigned long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    else value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (!ok || value > 65535) return "invalid value '" + text + "': not a port number from 0 to 65535";
  return {};
}

// Returns the parsed command line, or the exit status when the process must end here.
// "--opt=" is the option with the empty text. The parser would take the next argument as its
// value instead, so the empty value is handed over as an argument of its own.
std::vector<std::string> split_empty_values(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.size() > 3 && arg.starts_with("--") && arg.ends_with('=') &&
        arg.find('=') == arg.size() - 1) {
      out.emplace_back(arg.substr(0, arg.size() - 1));
      out.emplace_back();
    } else {
      out.emplace_back(arg);
    }
  }
  return out;
}

std::variant<Cli, int> parse_command_line(int argc, char** argv, const app::StartupExtras& extras) {
  CLI::App app{"", "corvane-sidecar"};
  Cli cli;
  std::string port_text = "0";
  app.add_option("--port", port_text)->type_name("PORT")->check(check_port)->capture_default_str();
  app.add_option("--db-path", cli.db_path)->type_name("DB_PATH");
  app.add_option("--port-file", cli.port_file)->type_name("PORT_FILE");
  app.add_option("--secret", cli.secret,
                 "Shared secret \u2014 requests must supply this via X-Sidecar-Token header")
      ->type_name("SECRET");
  app.add_option("--socket-file", cli.socket_file, "Unix domain socket or Windows named pipe path for host IPC")
      ->type_name("SOCKET_FILE");
  app.add_option("--extension-root", cli.extension_root,
                 "Path to the VS Code extension root (bundled Python + tools)")
      ->type_name("EXTENSION_ROOT");
  if (extras.add_options) extras.add_options(app);
  try {
    std::vector<std::string> args = split_empty_values(argc, argv);
    std::reverse(args.begin(), args.end());  // the parser takes them last first
    app.parse(args);
  } catch (const CLI::Success&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "error: " << e.what() << "\n\nUsage: corvane-sidecar [OPTIONS]\n\nFor more information, try '--help'.\n";
    return 2;
  }
  std::string_view digits = port_text;
  if (digits.front() == '+') digits.remove_prefix(1);
  cli.port = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
  return cli;
}

// "data.db" in the folder "corvane-orvik" of the user's local data folder, else of ".";
// bytes of the path that are not UTF-8 become U+FFFD, as the path is text from here on.
std::string default_db_path() {
  return infra::codec::path_text(infra::app_data_dir() / "data.db");
}

// Replaces the port file whole (written beside it under a fresh name, then renamed), so a
// reader never sees a half-written number; a write that fails takes that file away again. The
// folder is not created. Nothing reads it after a crash, so it is not flushed to disk.
std::optional<std::string> write_port_file(const std::string& path, std::uint16_t port) {
  infra::fs::ReplaceOptions options{.temp = std::nullopt, .durable = false, .mode = 0644};
  if (auto e = infra::fs::replace_file(path, std::to_string(port), options)) return e.error.message();
  return std::nullopt;
}

constexpr char kSecretNeverMatches[] =
    "--secret must be visible ASCII, with spaces or tabs only inside it: no x-sidecar-token header "
    "can carry this one, so every request would be refused";

// Queued log lines go out first, so "sidecar listening" still precedes the failure.
int fail(std::string_view text) {
  infra::log::shutdown();
  std::cerr << "Error: " << text << std::endl;
  return 1;
}

// The threads that serve could not be made.
int runtime_failure(const std::system_error& e) {
  infra::log::shutdown();
  std::cerr << "Failed building the Runtime: " << e.what() << std::endl;
  return 1;
}

}  // namespace

namespace app {

int run_sidecar(int argc, char** argv, const StartupExtras& extras) {
  auto parsed = parse_command_line(argc, argv, extras);
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  Cli cli = std::get<Cli>(std::move(parsed));
  // Such a secret would refuse every request; the message never quotes it.
  if (cli.secret && !infra::can_arrive_as_token(*cli.secret)) return fail(kSecretNeverMatches);
  // Each call in flight holds a connection, and one that runs a program that program's pipes.
  if (auto limit = infra::process::raise_descriptor_limit(); !limit.ok()) {
    infra::log::warn("cannot raise the limit of open descriptors", {{"error", limit.error().message()}});
  } else if (limit->now != limit->before) {
    infra::log::debug("raised the limit of open descriptors", {{"from", limit->before}, {"to", limit->now}});
  }
  // Past a file-size limit a write fails with EFBIG instead of killing the whole process; the
  // atomic writers then leave the previous file in place and report the error.
  std::signal(SIGXFSZ, SIG_IGN);

  std::string db_path = cli.db_path ? *cli.db_path : default_db_path();
  // Both would give the writer and each reader a private database of its own: everything
  // written would be lost to every read.
  if (db_path.empty() || db_path == ":memory:") {
    return fail("--db-path must name a database file, not \"" + db_path + "\"");
  }
  if (auto parent = std::filesystem::path(db_path).parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }

  auto database = feature::open_database(db_path);
  if (!database.ok()) return fail(database.error().display());
  infra::log::info("database initialized", {{"path", db_path}});

  // An empty secret would admit every request with an empty token: it counts as none.
  if (cli.secret && cli.secret->empty()) cli.secret.reset();
  if (!cli.secret) {
    infra::log::warn("no --secret given: every request will be refused until the sidecar is restarted with one");
  }

  // The host waits for the port file before its first call, so the listener opens and the
  // port is reported as soon as the schema stands. Connections wait in the backlog until the
  // I/O threads start below; the server reads only the stream pool when it is built.
  feature::AppSettings settings;
  settings.db_path = db_path;
  settings.extension_root = cli.extension_root;
  if (extras.settings) extras.settings(settings);
  feature::AppServices services;
  services.database = std::move(database).value();
  std::shared_ptr<feature::AppContext> context;
  try {
    services.stream_pool = std::make_shared<infra::exec::ElasticPool>(infra::http::stream_pool_options());
    context = std::make_shared<feature::AppContext>(std::move(services), std::move(settings));
  } catch (const std::system_error& e) {
    return runtime_failure(e);
  }
  auto registry = std::make_shared<const CommandRegistry>(default_registry());
  infra::http::ServerOptions server_options;
  server_options.secret = cli.secret;
  server_options.stream_pool = context->shared_stream_pool();
  server_options.memory = context->shared_memory();
  if (extras.server_options) extras.server_options(server_options);
  std::unique_ptr<infra::http::Server> server_holder;
  try {
    server_holder = std::make_unique<infra::http::Server>(
        app_routes(context, registry,
                   extras.mcp_options ? extras.mcp_options() : infra::mcp::McpServiceOptions{}),
        std::move(server_options));
  } catch (const std::system_error& e) {
    return runtime_failure(e);
  }
  infra::http::Server& server = *server_holder;
  auto port = server.listen_tcp(cli.port);
  if (!port.ok()) return fail(port.error().message());
  infra::log::info("sidecar listening", {{"port", *port}});

  if (cli.port_file) {
    if (auto err = write_port_file(*cli.port_file, *port)) return fail(*err);
    infra::log::debug("wrote port file", {{"path", *cli.port_file}});
  }

  // Runs whose row and checkpoint a crash left apart are brought back to one story while the
  // sidecar serves; a read or resume of one meanwhile reconciles it itself.
  context->stream_pool().post([context] { feature::workflow::runs::reconcile_at_start(*context); });

  if (cli.socket_file) server.serve_unix_socket(*cli.socket_file);
  if (extras.on_ready) extras.on_ready(context);

  server.start();
  server.join();
  return 0;
}

}  // namespace app
