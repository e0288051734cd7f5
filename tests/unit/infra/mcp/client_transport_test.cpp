#include "infra/mcp/client_transport.h"

#include <gtest/gtest.h>

#include <variant>

#include "infra/mcp/client.h"

namespace infra::mcp {
namespace {

using namespace std::chrono_literals;

// A stdio server that will never read what is written to it, by the time anything is: one that
// closed its input and runs on, or one that printed a line and exited. Both are waited for by
// what they do, never by the clock: the line comes after the input was closed, and the exit is
// waited for (the end of its output could come before its input is let go: an exiting process
// lets go of its descriptors in no set order).
process::Child gone_server(bool exited) {
  process::ChildSpec spec{.cancel = never_stops()};
  spec.program = "/bin/sh";
  spec.args = {"-c", exited ? "echo hello" : "exec 0<&-; echo hello; exec sleep 30"};
  spec.in = process::Stdio::pipe;
  spec.err = process::Stdio::null;
  auto started = process::SpawnerSupervisor().start(spec);
  EXPECT_TRUE(started.ok()) << started.error().message();
  process::Child child = std::move(started).value();
  auto line = child.read(process::Child::Stream::out);
  EXPECT_TRUE(line.ok() && *line && **line == "hello\n");
  if (exited) {
    auto end = child.wait();
    EXPECT_TRUE(end.ok() && end->success());
  }
  return child;
}

// A server that closes its input only once it has read what it was sent, and runs on.
process::Child deaf_after_reading() {
  process::ChildSpec spec{.cancel = never_stops()};
  spec.program = "/bin/sh";
  spec.args = {"-c", "read -r line; exec 0<&-; exec sleep 30"};
  spec.in = process::Stdio::pipe;
  spec.err = process::Stdio::null;
  auto started = process::SpawnerSupervisor().start(spec);
  EXPECT_TRUE(started.ok()) << started.error().message();
  return std::move(started).value();
}

SecretMask no_secrets() { return server_mask(McpServerDefinition{.id = "s", .transport = "stdio"}); }

// Far beyond what any of these waits for: reaching it is the fault.
constexpr auto kNever = 120s;

TEST(StdioTransportTest, WritingToAServerThatHasGoneIsTheServerClosingTheConnection) {
  for (bool exited : {false, true}) {
    SCOPED_TRACE(exited ? "exited" : "input closed");
    auto transport = stdio_transport(gone_server(exited), "s", no_secrets());
    const Status sent = transport->send(
        jsonrpc::Notification{"notifications/initialized", std::nullopt}, Clock::now() + kNever);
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
    const Status started = session.initialize(Clock::now() + kNever);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), kServerClosed);
  }
}

// The request went out before the server closed its input: the wait for its answer ends there.
TEST(StdioTransportTest, AServerThatClosesItsInputWhileItsAnswerIsAwaitedHasClosedTheConnection) {
  McpClientSession session(stdio_transport(deaf_after_reading(), "s", no_secrets()), "s");
  const Status started = session.initialize(Clock::now() + kNever);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), kServerClosed);
}

// What a server wrote before it closed its input still counts.
TEST(StdioTransportTest, AnAnswerWrittenBeforeTheInputClosedIsRead) {
  process::ChildSpec spec{.cancel = never_stops()};
  spec.program = "/bin/sh";
  spec.args = {"-c", "read -r line; echo '{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{}}'; exec 0<&-; exec sleep 30"};
  spec.in = process::Stdio::pipe;
  spec.err = process::Stdio::null;
  auto child = process::SpawnerSupervisor().start(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  auto transport = stdio_transport(std::move(child).value(), "s", no_secrets());
  ASSERT_TRUE(transport->send(jsonrpc::Request{jsonrpc::Value(0), "ping", std::nullopt}, Clock::now() + kNever).ok());
  auto answer = transport->receive(Clock::now() + kNever);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  ASSERT_TRUE(answer->has_value());
  EXPECT_TRUE(std::holds_alternative<jsonrpc::Result>(**answer));
  auto next = transport->receive(Clock::now() + kNever);
  ASSERT_TRUE(next.ok()) << next.error().message();
  EXPECT_FALSE(next->has_value());
  transport->abandon();
}

}  // namespace
}  // namespace infra::mcp
