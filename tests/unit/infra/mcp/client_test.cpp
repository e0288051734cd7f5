/*
 * Checks MCP tool calls end to end, then in pieces. The tests run over both transports write a
 * server definition into a temporary workspace with serve(), go through call(), and judge the
 * outcome by the returned result and by what the server left in that directory: a pid file for
 * stdio, a log of received messages for both. serve() has to come before call(), since the client
 * finds its server "s" through the workspace. Further down, a scripted transport stands in for the
 * server so that exact messages and malformed answers can be checked, and SseReader is fed event
 * streams cut at awkward places.
 */
#include "infra/mcp/client.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_ollama.h"
#include "support/sizes.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace infra {
// Readable failures: the error's kind and message.
void PrintTo(const AppError& e, std::ostream* os) { *os << e.display(); }

namespace mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::TempDir;
using testing_support::ScopedEnv;
namespace fs = std::filesystem;

const std::string kSource = test_support::source_dir();
// kSource has to stay above these two: globals of one source file are initialised in the order
// they are written, and both paths are built from it.
const std::string kFake = kSource + "/tests/fakes/fake_mcp_stdio.py";
const std::string kPeerDir = kSource + "/tests/mcp_peer";

// Reads the state letter from the process's stat line, "pid (name) state ...". The name may itself
// hold spaces or brackets, so the search is for the last ")": in "12 (node) S 1" it sits at index
// 8 and the state at 10. A zombie (Z) counts as dead, because it has exited and merely waits to be
// reaped. No stat file means no such process.
bool alive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
}

bool gone_within(int pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!alive(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One more look after the deadline, for a process that ended during the last sleep; it also
  // gives a limit of zero one check.
  return !alive(pid);
}

// A file that does not exist yet reads as an empty string, which read_pid relies on to keep
// waiting.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for a file to hold a number and returns it, or 0 if nothing appears in 30 seconds. Callers
// treat 0 as failure, as neither a server's pid nor a bound port can be 0. HttpPeer uses it for
// the port as well. Text that does not start with a number makes std::stoi throw.
int read_pid(const fs::path& path) {
  // A node peer can take many seconds to start on a loaded machine.
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    std::string text = read_text(path);
    if (!text.empty()) return std::stoi(text);
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// The MCP server of the protocol's library over HTTP (tests/mcp_peer/auth_server.mjs), for as
// long as the object lives. One peer serves every set of modes: each session takes those of
// its URL (the library takes seconds to load on a loaded machine).
class HttpPeer {
 public:
  // Starts node and then blocks until the peer has written its port, so url() is usable as soon as
  // the constructor returns. A failed start is not reported here: child_ stays empty, and
  // running() tells the caller.
  explicit HttpPeer(const TempDir& dir) : log_(dir.path() / "http.log") {
    const fs::path port_file = dir.path() / "http.port";
    process::ChildSpec spec{.cancel = never_stops()};
    spec.program = "node";
    spec.args = {kPeerDir + "/auth_server.mjs", port_file.string(), log_.string()};
    spec.cwd = kPeerDir;
    spec.out = process::Stdio::null;
    spec.err = process::Stdio::inherit;
    auto started = process::SpawnerSupervisor().start(spec);
    if (started.ok()) child_.emplace(std::move(started).value());
    port_ = read_pid(port_file);
  }
  std::string url(const std::vector<std::string>& modes) const {
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/mcp";
    // The first mode opens the query and later ones follow a comma: {"slow", "pages"} gives
    // "/mcp?modes=slow,pages". With no modes the URL ends at "/mcp".
    for (std::size_t i = 0; i < modes.size(); ++i) url += (i == 0 ? "?modes=" : ",") + modes[i];
    return url;
  }
  // Says that the peer was started and published a port, not that it is still alive now.
  bool running() const { return child_ && port_ > 0; }
  // The JSON-RPC methods (or "DELETE") of the requests received.
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      json entry = json::parse(line);
      // A request without a JSON-RPC method, such as the DELETE that ends a session, is listed by
      // its HTTP verb instead. Indexing a missing "method" key on this non-const object yields
      // null, so both a null and an absent method take the second branch.
      out.push_back(entry["method"].is_string() ? entry["method"].get<std::string>()
                                                : entry["httpMethod"].get<std::string>());
    }
    return out;
  }

 private:
  fs::path log_;
  std::optional<process::Child> child_;
  int port_ = 0;
};

enum class Via { stdio, http };
void PrintTo(Via via, std::ostream* os);

std::string via_name(Via via) { return via == Via::stdio ? "stdio" : "http"; }
// GoogleTest finds this by argument-dependent lookup and prints the parameter as "stdio" or "http"
// in its messages.
void PrintTo(Via via, std::ostream* os) { *os << via_name(via); }

// One workspace with one server "s" of the fake's modes on the chosen transport.
class McpClientTest : public ::testing::TestWithParam<Via> {
 protected:
  McpClientTest() : data_("XDG_DATA_HOME", (dir_.path() / "data").c_str()) {}

  // May be called several times in one test: the definition of "s" is replaced, and the next
  // call() uses the new modes. For stdio the modes become arguments of a process that the client
  // starts itself; for HTTP they go into the URL, so the one running peer is kept. It returns void
  // because the ASSERT_ macros need that.
  void serve(std::vector<std::string> modes) {
    json server;
    if (GetParam() == Via::stdio) {
      json args = json::array({kFake});
      for (const auto& m : modes) args.push_back(m);
      args.push_back("--pid");
      args.push_back(pid_file().string());
      args.push_back("--log");
      args.push_back((dir_.path() / "stdio.log").string());
      server = {{"transport", "stdio"}, {"command", "/usr/bin/python3"}, {"args", args}};
    } else {
      if (!peer_) peer_.emplace(dir_);
      ASSERT_TRUE(peer_->running());
      server = {{"transport", "http"}, {"url", peer_->url(modes)}, {"headers", {{"Authorization", "Bearer t"}}}};
    }
    // Removing a file that is not there is no error, so the first serve() of a test passes here
    // too.
    fs::remove(ws() / ".orvikflow" / "mcp-servers.yaml");
    // JSON is written into a .yaml file, which works because YAML accepts JSON's flow syntax.
    dir_.write(".orvikflow/mcp-servers.yaml", json{{"servers", {{"s", server}}}}.dump());
  }

  fs::path ws() const { return dir_.path(); }
  fs::path pid_file() const { return dir_.path() / "stdio.pid"; }

  Result<std::string> call(const std::string& tool, const json& payload,
                           std::chrono::milliseconds timeout = 30s, std::stop_token cancel = {}) {
    // A new client is built for each call, so nothing held in a client object carries over from
    // one call to the next. The default stop token has no source behind it and can never ask for a
    // stop.
    return McpClient(std::make_shared<process::SpawnerSupervisor>()).call_tool("s", tool, payload, ws(), timeout, std::move(cancel));
  }

  // The tools/call requests the server received, as their tool names.
  std::vector<std::string> called_tools() const {
    std::vector<std::string> out;
    // Over HTTP the list stays empty, so tests compare it for stdio only and use the peer's
    // methods() otherwise.
    if (GetParam() == Via::stdio) {
      std::ifstream in(dir_.path() / "stdio.log");
      for (std::string line; std::getline(in, line);) {
        json m = json::parse(line);
        // Messages without a method, such as answers, fall back to "" and are passed over.
        if (m.value("method", "") == "tools/call") out.push_back(m["params"]["name"]);
      }
    }
    return out;
  }

  // For stdio: the server process does not outlive the call.
  void expect_server_gone() const {
    // The HTTP peer belongs to the fixture and is meant to outlive a call, so there is nothing to
    // check for it.
    if (GetParam() != Via::stdio) return;
    int pid = read_pid(pid_file());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone_within(pid, 5s)) << "the server process stayed behind";
  }

  // The order of these members matters: data_ is built from dir_'s path, and the peer writes its
  // port and log there. Destruction runs the other way, so the peer goes first and the directory
  // last.
  TempDir dir_;
  ScopedEnv data_;
  std::optional<HttpPeer> peer_;
};

TEST_P(McpClientTest, PayloadsBecomeArguments) {
  serve({});
  struct Case {
    json payload;
    json arguments;
  };
  // An object is passed as the arguments unchanged, even when empty. Any other kind of value here,
  // null included, is wrapped: "some text" becomes {"payload": "some text"}. The echo tool answers
  // with its arguments as JSON text, which makes them comparable.
  const Case cases[] = {
      {{{"query", "x"}}, {{"query", "x"}}},
      {"some text", {{"payload", "some text"}}},
      {nullptr, {{"payload", nullptr}}},
      {json::array({1, 2}), {{"payload", json::array({1, 2})}}},
      {json::object(), json::object()},
  };
  for (const Case& c : cases) {
    auto got = call("echo", c.payload);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(json::parse(*got), c.arguments) << c.payload.dump();
  }
  auto deleted = call("delete_repo", {{"repo", "a/b"}});
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, "deleted a/b");
  expect_server_gone();
}

// Over HTTP the server's header value "Bearer t" is a credential: never shown in what a call
// hands back, whether it answers with it or quotes it in an error.
TEST_P(McpClientTest, NoTextOfACallShowsTheServersCredentials) {
  serve({});
  // Only the HTTP definition written by serve() carries the header, so for stdio the same words
  // are ordinary text and have to come back untouched.
  const bool masked = GetParam() == Via::http;
  auto echoed = call("echo", {{"note", "sent Bearer t"}});
  ASSERT_TRUE(echoed.ok()) << echoed.error().message();
  EXPECT_EQ(json::parse(*echoed), json({{"note", masked ? "sent ***" : "sent Bearer t"}}));
  // The credential is used as the tool's name to make the server's own error message quote it.
  auto refused = call("Bearer t", json::object());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().find("Bearer t") == std::string::npos, masked)
      << refused.error().message();
  // Checks the other half: the quoted name is still there, masked or plain, so the check above
  // cannot pass merely because the message left it out.
  EXPECT_NE(refused.error().message().find(masked ? "***" : "Bearer t"), std::string::npos)
      << refused.error().message();
}

TEST_P(McpClientTest, AnEmptyToolNameCallsTheFirstToolOfAllPages) {
  serve({"pages"});
  auto got = call("", {{"q", 1}});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(json::parse(*got), json({{"q", 1}}));
  if (GetParam() == Via::stdio) EXPECT_EQ(called_tools(), std::vector<std::string>{"search"});
  if (GetParam() == Via::http) {
    // Read before serve({"empty"}), whose listing would land in the same log and raise the count.
    // The two requests are the two pages of one listing; the tool that is called comes from the
    // first.
    auto methods = peer_->methods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "tools/list"), 2) << "every page is read";
  }

  serve({"empty"});
  auto none = call("", json::object());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), AppError::invalid_params("no tools on mcp server"));
  expect_server_gone();
}

TEST_P(McpClientTest, ResultsAreJoinedTextOrTheirErrorForm) {
  struct Case {
    const char* mode;
    Result<std::string> expected;
  };
  // Texts are joined by a line break. When the server flags an error, the joined text becomes the
  // error's message, and a flagged result without any text gets a fixed message instead.
  const Case cases[] = {
      {"mixed", std::string("a\nb")},
      {"err", AppError::internal("tool failed")},
      {"img", AppError::internal("mcp tool returned error")},
  };
  for (const Case& c : cases) {
    serve({c.mode});
    auto got = call("echo", json::object());
    ASSERT_EQ(got.ok(), c.expected.ok()) << c.mode;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected) << c.mode;
    } else {
      EXPECT_EQ(got.error(), c.expected.error()) << c.mode;
    }
  }
}

TEST_P(McpClientTest, TimeOutsNameTheResolvedToolAndLeaveNoServerBehind) {
  serve({"slow", "pages"});
  struct Case {
    std::chrono::milliseconds timeout;
    std::chrono::milliseconds at_least;
    const char* message;
  };
  // No time at all does not even connect (the same time-out bounds connecting): no server is
  // started, nothing is sent.
  // The call's own time-out leaves room for connecting, which the same time-out bounds: a loaded
  // machine can take seconds to start the server.
  for (const Case& c : {Case{0ms, 0ms, "connect mcp s: timed out"},
                        Case{4s, 3900ms, "mcp tool call timed out: search"}}) {
    const auto begun = std::chrono::steady_clock::now();
    auto got = call("", json::object(), c.timeout);
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), AppError::internal(c.message)) << got.error().message();
    // The lower bound shows that the call waited for its limit and did not fail early for another
    // reason; 3900 ms leaves 100 ms of slack below the 4 s asked for.
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, 20s);
    if (c.timeout == 0ms) {
      EXPECT_FALSE(fs::exists(pid_file())) << "a server was started";
    } else {
      expect_server_gone();
    }
  }
  if (GetParam() == Via::http) {
    auto methods = peer_->methods();
    // Two calls were made, but just the one with time to spare shows up: one initialize and,
    // although it timed out, one DELETE.
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "initialize"), 1) << "no time, nothing sent";
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "DELETE"), 1) << "each session is deleted";
  }
}

TEST_P(McpClientTest, AHugeTimeOutMeansNoLimit) {
  serve({});
  // This is the value tool_call_timeout saturates to. Added to the current time it would overflow
  // a clock that counts nanoseconds in 64 bits, so the client has to treat it as no deadline at
  // all.
  auto got = call("delete_repo", {{"repo", "x"}}, std::chrono::milliseconds::max());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "deleted x");
}

TEST_P(McpClientTest, ServerErrorsFailTheCallAndAStopEndsOnlyAnUnsentOne) {
  serve({});
  auto unknown = call("nope", json::object());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::Internal);
  EXPECT_TRUE(unknown.error().message().starts_with("mcp client error: server answered error"))
      << unknown.error().message();

  serve({"slow"});
  // A stop before the call goes out ends the session at once.
  std::stop_source stopped;
  stopped.request_stop();
  const auto refused_at = std::chrono::steady_clock::now();
  EXPECT_FALSE(call("echo", json::object(), 30s, stopped.get_token()).ok());
  // The server is slow and the limit is 30 s, so returning within 10 s shows that the stop ended
  // the call, not the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - refused_at, 10s);
  expect_server_gone();

  // A stop once the call is under way does not end it: the call runs to its answer or its
  // time-out, so a tool never runs without its answer being read.
  std::stop_source stop;
  const fs::path log = dir_.path() / (GetParam() == Via::stdio ? "stdio.log" : "http.log");
  auto calls = [&] {
    const std::string text = read_text(log);
    std::size_t n = 0;
    for (auto at = text.find("tools/call"); at != std::string::npos; at = text.find("tools/call", at + 1)) ++n;
    return n;
  };
  // The log may already hold calls made earlier in this test, so the thread below waits for the
  // count to change and not for a first match.
  const std::size_t before = calls();
  // Asks for the stop once the server has logged the new call, or after 20 s so that the thread
  // cannot hang. It uses calls, before and stop by reference; being declared after them, it is
  // joined before they are destroyed.
  std::jthread stopper([&] {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (calls() == before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  auto timed_out = call("echo", json::object(), 3s, stop.get_token());
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.error().message(), "mcp tool call timed out: echo");
  // Confirms that the stop did arrive while the call was running; without this the time-out above
  // would prove nothing about stops.
  EXPECT_TRUE(stop.stop_requested());
  expect_server_gone();
}

// The name function makes the cases readable, as in
// BothTransports/McpClientTest.AHugeTimeOutMeansNoLimit/http.
INSTANTIATE_TEST_SUITE_P(BothTransports, McpClientTest, ::testing::Values(Via::stdio, Via::http),
                         [](const auto& info) { return via_name(info.param); });

TEST(McpClientStdioTest, AServerThatExitsMidCallFailsAtOnce) {
  TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").c_str());
  const fs::path pid = dir.path() / "pid";
  json server = {{"transport", "stdio"}, {"command", "/usr/bin/python3"},
                 {"args", {kFake, "exit-call", "--pid", pid.string()}}};
  dir.write(".orvikflow/mcp-servers.yaml", json{{"servers", {{"s", server}}}}.dump());
  auto got = McpClient(std::make_shared<process::SpawnerSupervisor>()).call_tool("s", "echo", json::object(), dir.path(), 30s, {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), AppError::internal("mcp client error: server closed the connection"));
  // No grace period here, unlike expect_server_gone(): once the call has failed on the closed
  // connection, the process must already have exited.
  EXPECT_FALSE(alive(read_pid(pid)));
}

TEST(McpClientOutputTest, ExtractJoinsTextsAndReadsTheErrorFlag) {
  auto text = [](const char* t) { return ToolContent{std::string(t)}; };
  const ToolContent image{};
  struct Case {
    ToolCallResult result;
    Result<std::string> expected;
  };
  // Items without text are skipped and leave no blank line, so a, image, b gives "a\nb". An empty
  // text still counts as an item, so "x" and "" give "x\n". An absent error flag means the same as
  // false, and success without any text is an empty string.
  const Case cases[] = {
      {{{text("a"), image, text("b")}, std::nullopt}, std::string("a\nb")},
      {{{image}, std::nullopt}, std::string()},
      {{{}, false}, std::string()},
      {{{text("x"), text("")}, std::nullopt}, std::string("x\n")},
      {{{image}, true}, AppError::internal("mcp tool returned error")},
      {{{text("bad"), image, text("worse")}, true}, AppError::internal("bad\nworse")},
  };
  for (const Case& c : cases) {
    auto got = extract_tool_output(c.result);
    ASSERT_EQ(got.ok(), c.expected.ok());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
  EXPECT_EQ(map_service_error("broken"), AppError::internal("mcp client error: broken"));
}

TEST(McpClientOutputTest, StepTimeOutsSaturate) {
  EXPECT_EQ(tool_call_timeout(std::nullopt), 600s);
  EXPECT_EQ(tool_call_timeout(0), 0ms);
  EXPECT_EQ(tool_call_timeout(5), 5000ms);
  EXPECT_EQ(tool_call_timeout(UINT64_MAX), std::chrono::milliseconds::max());
  // The smallest number of whole seconds that no longer fits: with 64-bit milliseconds the maximum
  // is 9223372036854775807, so 9223372036854775 seconds fit and one more does not. UINT64_MAX
  // covers the case where multiplying by 1000 would wrap around.
  EXPECT_EQ(tool_call_timeout(std::chrono::milliseconds::max().count() / 1000 + 1),
            std::chrono::milliseconds::max());
}

// A server that answers from a script and keeps the text of every message it was sent.
class ScriptedTransport final : public ClientTransport {
 public:
  // The messages go into the caller's vector because the session takes ownership of the transport;
  // that vector must outlive the session.
  ScriptedTransport(std::vector<std::string> script, std::vector<std::string>& sent)
      : script_(std::move(script)), sent_(sent) {}
  Status send(const jsonrpc::Message& message, Deadline) override {
    sent_.push_back(jsonrpc::write(message));
    return ok_status();
  }
  // Hands out one script line per call, whatever was sent, so the ids in a script must already
  // match those the session will use. A used-up script gives an empty optional, which is how a
  // transport reports a closed connection. A line that is not a valid message is an error, so a
  // mistyped script cannot pass unnoticed.
  Result<std::optional<jsonrpc::Message>> receive(Deadline) override {
    if (next_ == script_.size()) return std::optional<jsonrpc::Message>();
    auto read = jsonrpc::read_message(script_[next_++]);
    if (!std::holds_alternative<jsonrpc::Message>(read)) return AppError::internal("bad script");
    return std::optional<jsonrpc::Message>(std::get<jsonrpc::Message>(std::move(read)));
  }
  void set_protocol_version(const std::string&) override {}
  void close() override {}
  void abandon() override {}

 private:
  std::vector<std::string> script_;
  std::size_t next_ = 0;
  std::vector<std::string>& sent_;
};

// What the client writes, byte for byte: the handshake, a paged listing, a call, and its answers
// to the server's own requests.
TEST(McpClientSessionTest, RequestsAreTheRecordedBytes) {
  // Ids count up from 0: initialize is 0, the two listing pages are 1 and 2, the call is 3. The
  // server's ping and sampling requests arrive while the client waits for a page, and are answered
  // before the wait goes on. That is why the answer to "s1" stands between the requests with ids 1
  // and 2.
  std::vector<std::string> sent;
  McpClientSession session(
      std::make_unique<ScriptedTransport>(
          std::vector<std::string>{
              R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{}}})",
              R"({"jsonrpc":"2.0","id":"s1","method":"ping"})",
              R"({"jsonrpc":"2.0","id":1,"result":{"tools":[{"name":"echo"}],"nextCursor":"c1"}})",
              R"({"jsonrpc":"2.0","id":"s2","method":"sampling/createMessage","params":{}})",
              R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"add"}]}})",
              R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"hi"}]}})",
          },
          sent),
      "s");
  ASSERT_TRUE(session.initialize(std::nullopt).ok());
  auto tools = session.list_tools(std::nullopt);
  ASSERT_TRUE(tools.ok()) << tools.error().message();
  EXPECT_EQ(*tools, (std::vector<std::string>{"echo", "add"}));
  auto called = session.call_tool("echo", tool_arguments(json::parse(R"({"z":"\u00e9","a":[1,{"y":null,"b":2}]})")),
                                  std::nullopt);
  ASSERT_TRUE(called.ok()) << called.error().message();
  EXPECT_EQ(*extract_tool_output(std::move(*called)), "hi");
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                      R"("capabilities":{},"clientInfo":{"name":"corvane-sidecar","version":"0.1.0"}}})",
                      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
                      R"({"jsonrpc":"2.0","id":"s1","result":{}})",
                      R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"c1"}})",
                      R"({"jsonrpc":"2.0","id":"s2","error":{"code":-32601,"message":"Method not found"}})",
                      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo",)"
                      "\"arguments\":{\"a\":[1,{\"b\":2,\"y\":null}],\"z\":\"\u00e9\"}}}",
                  }));
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(tool_arguments(json("x")), (json{{"payload", "x"}}));
}

// A session whose server answers its first request with `result`.
McpClientSession answering(const std::string& result, std::vector<std::string>& sent) {
  // Every session is new, so its first request has id 0 whichever method it is. That lets the
  // tests below list or call without a handshake.
  return McpClientSession(
      std::make_unique<ScriptedTransport>(std::vector<std::string>{R"({"jsonrpc":"2.0","id":0,"result":)" + result + "}"},
                                          sent),
      "s");
}

// What the client takes from a server's answers: keys it does not name are passed over, null
// stands for an optional key left out, and an answer that does not read is named by its first
// fault in the order the answer's keys are checked.
TEST(McpClientSessionTest, AnswersReadAsTheProtocolHasThem) {
  std::vector<std::string> sent;
  const AppError no_version = AppError::internal("initialize answer without a protocol version");
  // A server may answer with an older version the client knows, and serverInfo is not looked at
  // even when it has the wrong type. An unknown version is refused and quoted.
  for (const auto& [result, expected] : std::vector<std::pair<std::string, Status>>{
           {R"({"protocolVersion":"2025-06-18","serverInfo":5})", ok_status()},
           {R"({"protocolVersion":7})", no_version},
           {R"(["2025-06-18"])", no_version},
           {R"({"protocolVersion":"1999-01-01"})", AppError::internal("unsupported protocol version 1999-01-01")},
       }) {
    Status got = answering(result, sent).initialize(std::nullopt);
    ASSERT_EQ(got.ok(), expected.ok()) << result;
    if (!got.ok()) EXPECT_EQ(got.error(), expected.error()) << result;
  }

  const auto listing = [](const char* fault) {
    return AppError::internal(std::string("mcp client error: invalid tools/list result: ") + fault);
  };
  // A null or empty nextCursor ends the listing. The script holds a single answer, so asking for
  // another page would meet a closed connection and fail the row. The row with only a bad cursor
  // shows that the tools array is checked first.
  for (const auto& [result, expected] : std::vector<std::pair<std::string, Result<std::vector<std::string>>>>{
           {R"({"tools":[{"name":"a","title":"A","inputSchema":{}},{"name":"b"}],"nextCursor":null})",
            std::vector<std::string>{"a", "b"}},
           {R"({"tools":[],"nextCursor":""})", std::vector<std::string>{}},
           {R"({"tools":null})", listing("no tools array")},
           {R"([{"name":"a"}])", listing("no tools array")},
           {R"({"nextCursor":5})", listing("no tools array")},
           {R"({"tools":[["a"]]})", listing("a tool without a name")},
           {R"({"tools":[{"name":"a"},{"name":null}]})", listing("a tool without a name")},
           {R"({"tools":[{"name":"a"}],"nextCursor":5})", listing("nextCursor is not a string")},
       }) {
    auto got = answering(result, sent).list_tools(std::nullopt);
    ASSERT_EQ(got.ok(), expected.ok()) << result;
    if (got.ok()) {
      EXPECT_EQ(*got, *expected) << result;
    } else {
      EXPECT_EQ(got.error(), expected.error()) << result;
    }
  }

  const auto call = [](const char* fault) {
    return AppError::internal(std::string("mcp client error: invalid tools/call result: ") + fault);
  };
  // Missing or null content is an empty list, not a fault. Content is checked before isError: the
  // row where both are bad reports the text item, and a bad isError is reported when there is no
  // content to fault.
  for (const auto& [result, expected] : std::vector<std::pair<std::string, Result<std::string>>>{
           // Only a text item gives text: not an item that is no object, nor one of another type.
           {R"({"content":[5,"x",{"type":"image","data":"AA=="},{"type":"text","text":"hi","annotations":{}},)"
            R"({"type":5,"text":7},{"type":"text","text":"there"}],"isError":null})",
            std::string("hi\nthere")},
           {R"({"content":null,"isError":true})", AppError::internal("mcp tool returned error")},
           {"5", call("not an object")},
           {R"({"content":{}})", call("content is not an array")},
           {R"({"content":[{"type":"text"}]})", call("a text item without text")},
           {R"({"content":[{"type":"text","text":null}],"isError":"yes"})", call("a text item without text")},
           {R"({"isError":"yes"})", call("isError is not a boolean")},
       }) {
    auto got = answering(result, sent).call_tool("t", json::object(), std::nullopt);
    // Folds the two ways to fail into one result: an answer that cannot be read fails in
    // call_tool, a tool's own error in extract_tool_output. The table can then hold both kinds.
    Result<std::string> text = got.ok() ? extract_tool_output(std::move(*got)) : Result<std::string>(got.error());
    ASSERT_EQ(text.ok(), expected.ok()) << result;
    if (text.ok()) {
      EXPECT_EQ(*text, *expected) << result;
    } else {
      EXPECT_EQ(text.error(), expected.error()) << result;
    }
  }
}

TEST(SseReaderTest, EventsAcrossPiecesAndLineEndings) {
  const std::string stream =
      ": keep-alive\r\n"
      "id: 1\r\ndata: \r\n\r\n"                                  // a priming event without data
      "event: message\ndata: {\"a\":\n"                          // data over two lines
      "data: 1}\n\n"
      "event: other\ndata: skipped\n\n"
      "data:{\"b\":2}\r\r"                                       // CR alone ends lines too
      "retry: 10\ndata: {\"c\":3}\r\n\r\n";
  // Three events remain of the stream: the priming event has no data and the one named "other" is
  // not a message. An event without a name counts as a message, and the space after "data:" is
  // optional.
  const std::vector<std::string> expected = {"{\"a\":\n1}", "{\"b\":2}", "{\"c\":3}"};
  // Single bytes cut every line ending and field name, so the reader has to keep its state between
  // feeds; the whole stream at once is the plain case.
  for (std::size_t size : {stream.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    SseReader reader;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < stream.size(); i += size) {
      ASSERT_TRUE(reader.feed(std::string_view(stream).substr(i, size), out).ok());
    }
    EXPECT_EQ(out, expected) << "pieces of " << size;
  }
}

// Events of the sizes around the body pieces the HTTP client hands over (16 KiB from curl, 64 KiB
// held), split over two data lines and fed in such pieces, CR LF cut between two of them: each
// event's data reads back exactly.
TEST(SseReaderTest, EventsOfAnySizeReadBackExactly) {
  for (std::size_t n : test_support::sizes_around({16 * 1024, 64 * 1024})) {
    const std::string first = test_support::patterned(n);
    const std::string second = test_support::patterned(n / 2, 5);
    // The small last event shows that the reader starts afresh after a large one. If the LF of a
    // cut CR LF were taken for an empty line, the two data lines would come out as two events.
    const std::string stream = "event: message\r\ndata: " + first + "\r\ndata: " + second + "\r\n\r\n" +
                               "data: end\r\n\r\n";
    for (std::size_t size : {std::size_t{16 * 1024}, std::size_t{64 * 1024}, std::size_t{64 * 1024 + 1}}) {
      SseReader reader;
      std::vector<std::string> out;
      for (std::size_t i = 0; i < stream.size(); i += size) {
        ASSERT_TRUE(reader.feed(std::string_view(stream).substr(i, size), out).ok());
      }
      EXPECT_EQ(out, (std::vector<std::string>{first + "\n" + second, "end"})) << n << " bytes in pieces of " << size;
    }
  }
}

}  // namespace
}  // namespace mcp
}  // namespace infra
