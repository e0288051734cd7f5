#include "infra/mcp/client_transport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "infra/mcp/client.h"

namespace infra::mcp {
namespace {

using namespace std::chrono_literals;

// The state letter of a process in /proc ('Z' once it has exited and is not reaped yet, '?' once
// its reaper has taken it).
char state_of(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 ? line[close + 2] : '?';
}

// A stdio server that will never read what is written to it, by the time anything is: one that
// closed its input and runs on, or one that printed a line and exited.
process::Child gone_server(bool exited) {
  process::ChildSpec spec{.cancel = never_stops()};
  spec.program = "/bin/sh";
  spec.args = {"-c", exited ? "echo hello" : "exec 0<&-; echo hello; exec sleep 30"};
  spec.in = process::Stdio::pipe;
  spec.err = process::Stdio::null;
  auto started = process::ProcessSupervisor().start(spec);
  EXPECT_TRUE(started.ok()) << started.error().message();
  process::Child child = std::move(started).value();
  auto line = child.read(process::Child::Stream::out);
  EXPECT_TRUE(line.ok() && *line && **line == "hello\n");
  const auto ended = [&] {
    const char state = state_of(child.pid());
    return state == 'Z' || state == '?';
  };
  for (auto until = std::chrono::steady_clock::now() + 10s;
       exited && !ended() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  return child;
}

SecretMask no_secrets() { return server_mask(McpServerDefinition{.id = "s", .transport = "stdio"}); }

TEST(StdioTransportTest, WritingToAServerThatHasGoneIsTheServerClosingTheConnection) {
  for (bool exited : {false, true}) {
    SCOPED_TRACE(exited ? "exited" : "input closed");
    auto transport = stdio_transport(gone_server(exited), "s", no_secrets());
    const Status sent = transport->send(
        jsonrpc::Notification{"notifications/initialized", std::nullopt}, Clock::now() + 10s);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(sent.error().message(), kServerClosed);
    transport->abandon();
  }
}

TEST(StdioTransportTest, AHandshakeWithAServerThatHasGoneFailsAsAClosedConnection) {
  for (bool exited : {false, true}) {
    SCOPED_TRACE(exited ? "exited" : "input closed");
    McpClientSession session(stdio_transport(gone_server(exited), "s", no_secrets()), "s");
    const Status started = session.initialize(Clock::now() + 10s);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), kServerClosed);
  }
}

}  // namespace
}  // namespace infra::mcp
