// apiTarget.list over 1,000 target files in three folders, beside reading and decoding the same
// files with the codec alone; api.probe of a target with 200 endpoints on a local keep-alive
// server, beside one curl process fetching the same 200 URLs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "../lib/app_context.h"
#include "feature/api_target/definition.h"
#include "feature/app_context.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/fs/file_io.h"
#include "rpc/commands/api/probe.h"
#include "rpc/commands/api_target/list.h"

namespace {

namespace fs = std::filesystem;

// The parent folders are made first because an ofstream opens a file but creates no folders. An
// existing file is truncated, so a benchmark function that runs again simply replaces its target
// file. The stream is a temporary, so it is flushed and closed before the function returns.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The `id:` line must stay first, since BM_ApiProbe200 cuts the text at its first newline to put
// in another id. The header ends with an open `endpoints:` key, and the loop below adds the list
// items indented under it.
std::string target_file(int n, int endpoints, int port) {
  std::string text = fmt::format(
      "id: target-{0}\nname: Target {0}\nbaseUrl: http://127.0.0.1:{2}/api/\n"
      "description: Service number {0}\nstructureNotes: |\n  Resources live under /items.\n"
      "headers:\n  X-Api-Key: key-{0}\n  Accept: application/json\nallowRemote: false\nendpoints:\n",
      n, endpoints, port);
  for (int e = 0; e < endpoints; ++e) {
    text += fmt::format(
        "  - method: GET\n    path: /items/{0}\n    expectStatus: 200\n    body: null\n"
        "    description: Item {0}\n    notes: null\n",
        e);
  }
  return text;
}

// Spreads the files over the folders by n % 3: n = 4 goes to conf/target-4.api-target.yaml. As
// 1,000 is not a multiple of three, shipped gets 334 files and the other two get 333 each.
struct Tree {
  fs::path root;
  std::vector<fs::path> files;
  Tree() {
    // mkdtemp overwrites the X's in place with the name it chose, so this has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/corvane-bench-api-targets-XXXXXX";
    root = mkdtemp(pattern);
    const char* folders[] = {"shipped", "conf", "ws/.orvikflow/api-targets"};
    for (int n = 0; n < 1000; ++n) {
      fs::path path = root / folders[n % 3] / fmt::format("target-{}.api-target.yaml", n);
      write(path, target_file(n, 5, 9));
      files.push_back(path);
    }
    fs::create_directories(root / "data");
  }
  ~Tree() {
    // The overload taking an error_code reports a failed removal there instead of throwing, which
    // would end the process from a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Tree& tree() {
  // Built on the first call and removed at process exit, so all benchmarks share one tree. Each
  // calls this before its loop, which keeps writing the files out of the measured time.
  static const Tree t;
  return t;
}

void BM_ApiTargetList(benchmark::State& state) {
  const Tree& t = tree();
  // Set before the context is created, so that a lookup of the data folder through this variable
  // lands in the scratch tree. It stays set for the benchmarks that run later in the process.
  setenv("XDG_DATA_HOME", (t.root / "data").c_str(), 1);
  spdlog::set_level(spdlog::level::err);
  const nlohmann::json params = {{"workspaceRoot", (t.root / "ws").string()},
                                 {"apiTargetsDir", (t.root / "conf").string()},
                                 {"bundledApiTargetsDir", (t.root / "shipped").string()}};
  const rpc::commands::api_target::ApiTargetListCommand command;
  const auto context = bench::app_context(t.root);
  const rpc::commands::CallContext call{infra::never_stops()};
  std::size_t count = 0;
  for (auto _ : state) {
    auto result = command.execute(params, *context, call);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      break;
    }
    // Overwritten and not summed, so the counter shows the targets of one listing however many
    // iterations run.
    count = (*result)["targets"].size();
  }
  state.counters["targets"] = static_cast<double>(count);
}
BENCHMARK(BM_ApiTargetList)->Unit(benchmark::kMillisecond);

// The peer: the same files read and decoded, nothing else.
void BM_CodecAlone(benchmark::State& state) {
  const Tree& t = tree();
  std::size_t count = 0;
  for (auto _ : state) {
    // Starts again at each pass for the same reason: the counter is to be comparable with the one
    // of BM_ApiTargetList.
    count = 0;
    for (const fs::path& path : t.files) {
      auto text = infra::fs::read_utf8_file(path);
      auto target = infra::codec::decode_yaml<feature::api_target::ApiTargetDefinition>(*text);
      count += target.ok() ? 1 : 0;
    }
  }
  state.counters["targets"] = static_cast<double>(count);
}
BENCHMARK(BM_CodecAlone)->Unit(benchmark::kMillisecond);

// A keep-alive HTTP/1.1 server answering every request with 200 and a two-byte body.
class Server {
 public:
  // The socket listens before the thread starts, so a client may connect as soon as the
  // constructor returns and waits in the backlog until it is accepted. The detached thread uses
  // `this`, so the object must outlive it; both benchmarks keep their Server in a function static.
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The zeroed sin_port makes bind choose a free port. getsockname below then reads back which
    // one, in network byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 128);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    std::thread([this] { accept_loop(); }).detach();
  }
  int port() const { return port_; }

 private:
  // Each connection gets its own thread because a kept-alive one holds its thread in read()
  // between requests and would otherwise block the next client.
  void accept_loop() {
    while (true) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::thread([client] { serve(client); }).detach();
    }
  }
  // Counts a request as complete at the blank line that ends its headers, so it suits only
  // requests without a body, such as the GETs sent here. Unfinished bytes stay in `pending`: a
  // read of one whole request and half of a second gives one answer, and the second follows when
  // its rest arrives.
  static void serve(int client) {
    static constexpr char kAnswer[] =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    std::string pending;
    char buf[8192];
    while (true) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find("\r\n\r\n")) != std::string::npos) {
        pending.erase(0, end + 4);
        // The size less one leaves out the literal's closing NUL, which the client would otherwise
        // take for the first byte of the next response.
        if (::write(client, kAnswer, sizeof kAnswer - 1) < 0) break;
      }
    }
    ::close(client);
  }
  int fd_ = -1;
  int port_ = 0;
};

constexpr int kEndpoints = 200;

// The library may call this function several times while it settles the iteration count. The
// static server is then reused, and the target file is written anew with the same port.
void BM_ApiProbe200(benchmark::State& state) {
  static Server server;
  const Tree& t = tree();
  write(t.root / "probe/many.api-target.yaml", [] {
    // Drops everything up to the first newline, here `id: target-0`, and puts `id: many` in its
    // place to match the targetId asked for below.
    std::string text = target_file(0, kEndpoints, server.port());
    return "id: many\n" + text.substr(text.find('\n') + 1);
  }());
  const nlohmann::json params = {{"targetId", "many"}, {"apiTargetsDir", (t.root / "probe").string()}};
  const rpc::commands::api::ApiProbeCommand command;
  const auto context = bench::app_context(t.root);
  const rpc::commands::CallContext call{infra::never_stops()};
  for (auto _ : state) {
    auto result = command.execute(params, *context, call);
    // A probe with even one failed endpoint stops the benchmark, so a run that is fast because
    // requests fail is never reported as a rate.
    if (!result.ok() || (*result)["summary"]["passed"] != kEndpoints) {
      state.SkipWithError(result.ok() ? "not every endpoint passed" : result.error().message().c_str());
      break;
    }
  }
  // The library multiplies this by the iterations and divides by the time: 10 iterations in 2 s
  // give 200 * 10 / 2 = 1,000 endpoints per second.
  state.counters["endpoints/s"] =
      benchmark::Counter(static_cast<double>(kEndpoints), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ApiProbe200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: one curl process fetching the same 200 URLs over one kept-alive connection.
void BM_Curl200(benchmark::State& state) {
  static Server server;
  std::string command = "curl -s";
  for (int e = 0; e < kEndpoints; ++e) {
    // curl pairs each -o with one URL, so the option is repeated; given once, it would leave the
    // other bodies on standard output.
    command += fmt::format(" -o /dev/null http://127.0.0.1:{}/api/items/{}", server.port(), e);
  }
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("curl failed");
      break;
    }
  }
  state.counters["endpoints/s"] =
      benchmark::Counter(static_cast<double>(kEndpoints), benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is needed because the work happens in a child process, whose CPU time the benchmark
// thread's own clock does not include.
BENCHMARK(BM_Curl200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
