#include "infra/stream/event_sink.h"

#include <gtest/gtest.h>

#include "infra/codec/record.h"
#include "support/test_stream.h"

namespace infra::stream {
namespace {

struct Progress {
  std::string log;
  std::optional<int> step;
  static const codec::Record<Progress>& record() {
    static const codec::Record<Progress> r{
        "Progress", {codec::required("log", &Progress::log), codec::optional("step", &Progress::step)}};
    return r;
  }
};

TEST(EventSinkTest, EachEventIsOneLineThroughTheCodec) {
  test_support::TestStream stream(4);
  ASSERT_TRUE(stream.call().emit(Progress{"a\nb", 2}).ok());
  ASSERT_TRUE(stream.call().emit(Progress{"c", std::nullopt}).ok());
  auto& receiver = stream.receiver();
  EXPECT_EQ(receiver.try_receive().chunk, "{\"log\":\"a\\nb\",\"step\":2}\n");
  EXPECT_EQ(receiver.try_receive().chunk, "{\"log\":\"c\"}\n");
}

TEST(EventSinkTest, EveryEmitFailsOnceTheCallIsCancelled) {
  test_support::TestStream stream(4);
  stream.cancel();
  // The channel itself is still open: only the token says the reader has gone.
  Status sent = stream.call().emit(Progress{"late", std::nullopt});
  EXPECT_EQ(sent.error(), AppError::internal("channel closed"));
  EXPECT_EQ(stream.call().send_line("{}\n").error(), AppError::internal("channel closed"));
  EXPECT_EQ(stream.receiver().try_receive().kind, ChunkReceiver::Kind::Pending);
}

TEST(EventSinkTest, DerivedSinksShareTheChannelAndItsEnd) {
  auto [sender, receiver] = make_channel(1);
  std::stop_source host;
  std::stop_source run;
  EventSink sink(std::move(sender), host.get_token());
  const EventSink stopping = sink.stopping_on(run.get_token());
  const EventSink closing = stopping.closing();
  ASSERT_TRUE(stopping.send_line("a\n").ok());
  run.request_stop();
  // Full, and the run stopped: the stopping sink gives up, the closing one never waits.
  EXPECT_EQ(stopping.send_line("b\n").error(), AppError::internal("send stopped"));
  ASSERT_TRUE(closing.send_line("c\n").ok());
  EXPECT_EQ(receiver.try_receive().chunk, "a\n");
  EXPECT_EQ(receiver.try_receive().chunk, "c\n");
  // The derived sinks hold no end of their own: resetting the first ends the stream.
  sink.reset();
  EXPECT_EQ(receiver.try_receive().kind, ChunkReceiver::Kind::Ended);
  EXPECT_EQ(closing.send_line("d\n").error(), AppError::internal("channel closed"));
  // And the host leaving fails them all as it fails the first.
  host.request_stop();
  EXPECT_EQ(stopping.send_line("e\n").error(), AppError::internal("channel closed"));
}

TEST(EventSinkTest, ACommandWithoutAStreamCannotEmit) {
  CallContext call{never_stops()};
  EXPECT_EQ(call.emit(Progress{"x", std::nullopt}).error(), AppError::internal("channel closed"));
}

}  // namespace
}  // namespace infra::stream
