/*
 * Exercises a bounded channel of text chunks between copyable senders and one receiver: order,
 * blocking when full, stopping, closing and wake-ups. The number given to make_channel is how many
 * chunks may queue before a plain send waits. The reader sees the end once the last sender is gone
 * and the queue is empty; senders see "channel closed" once the receiver is closed or destroyed.
 * Short sleeps let a producer thread reach its blocking send before the test acts on it.
 */
#include "infra/stream/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace infra::stream {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, ChunksArriveInOrderThenTheEnd) {
  auto [sender, receiver] = make_channel(4);
  ASSERT_TRUE(sender.send("a\n").ok());
  ASSERT_TRUE(sender.send("b\n").ok());
  EXPECT_EQ(receiver.try_receive().chunk, "a\n");
  EXPECT_EQ(receiver.try_receive().kind, ChunkReceiver::Kind::Chunk);
  EXPECT_EQ(receiver.try_receive().kind, ChunkReceiver::Kind::Pending);
  // An empty queue is Pending while a sender lives; dropping the only one turns the same empty
  // queue into Ended.
  sender.reset();
  EXPECT_EQ(receiver.try_receive().kind, ChunkReceiver::Kind::Ended);
}

TEST(ChannelTest, QueuedChunksOutliveTheLastSender) {
  auto [sender, receiver] = make_channel(4);
  ASSERT_TRUE(sender.send("last\n").ok());
  sender.reset();
  EXPECT_EQ(receiver.receive(), "last\n");
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(ChannelTest, SendBlocksWhileFull) {
  auto [sender, receiver] = make_channel(2);
  ASSERT_TRUE(sender.send("1").ok());
  ASSERT_TRUE(sender.send("2").ok());
  std::atomic<bool> third_done{false};
  // The producer holds its own copy of the sender. Two chunks already fill the channel, so its
  // send of "3" has to wait.
  std::jthread producer([&, s = sender] {
    EXPECT_TRUE(s.send("3").ok());
    third_done = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(third_done);
  // Taking "1" frees the one place the producer waits for; without this read the join below would
  // never return.
  EXPECT_EQ(receiver.receive(), "1");
  producer.join();
  EXPECT_TRUE(third_done);
  EXPECT_EQ(receiver.receive(), "2");
  EXPECT_EQ(receiver.receive(), "3");
}

TEST(ChannelTest, ReaderLeavingFailsWaitingAndLaterSends) {
  auto [sender, receiver] = make_channel(1);
  ASSERT_TRUE(sender.send("fills").ok());
  Status waiting;
  // The plain Status is written by the producer and read only after the join, so it needs no lock.
  std::jthread producer([&, s = sender] { waiting = s.send("waits"); });
  std::this_thread::sleep_for(50ms);
  receiver.close();
  producer.join();
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error(), AppError::internal("channel closed"));
  EXPECT_TRUE(sender.receiver_gone());
  EXPECT_EQ(sender.send("after").error().message(), "channel closed");
}

TEST(ChannelTest, AStopEndsASendWaitingForRoomAndTheClosingLineNeverWaits) {
  auto [sender, receiver] = make_channel(1);
  ASSERT_TRUE(sender.send("fills").ok());
  std::stop_source stop;
  Status waiting;
  std::jthread producer([&, s = sender] { waiting = s.send("waits", stop.get_token()); });
  std::this_thread::sleep_for(50ms);
  stop.request_stop();
  producer.join();
  EXPECT_EQ(waiting.error(), AppError::internal("send stopped"));
  // Once stopped, a send still goes in while there is room, and fails at once when there is none.
  EXPECT_EQ(sender.send("full", stop.get_token()).error(), AppError::internal("send stopped"));
  // Goes in past the capacity: the queue now holds "fills" and "done" although the channel was
  // made for one.
  ASSERT_TRUE(sender.send_closing("done").ok());
  EXPECT_EQ(receiver.receive(), "fills");
  EXPECT_EQ(receiver.receive(), "done");
  ASSERT_TRUE(sender.send("room", stop.get_token()).ok());
  EXPECT_EQ(receiver.receive(), "room");
  receiver.close();
  EXPECT_EQ(sender.send_closing("late").error(), AppError::internal("channel closed"));
}

// Moving the receiver hands over the reading end, so the channel closes when the new owner is
// destroyed at its brace.
TEST(ChannelTest, DroppedReceiverClosesTheChannel) {
  auto [sender, receiver] = make_channel(4);
  { ChunkReceiver gone = std::move(receiver); }
  EXPECT_EQ(sender.send("x").error().message(), "channel closed");
}

TEST(ChannelTest, WakerFiresOnSendOnEndAndInlineWhenReady) {
  auto [sender, receiver] = make_channel(4);
  int wakes = 0;
  receiver.notify_when_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 0);
  ASSERT_TRUE(sender.send("x").ok());
  EXPECT_EQ(wakes, 1);
  ASSERT_TRUE(sender.send("y").ok());
  EXPECT_EQ(wakes, 1) << "a waker fires once";

  receiver.notify_when_ready([&] { ++wakes; });
  EXPECT_EQ(wakes, 2) << "data already queued wakes at once";

  // These two reads take "x" and "y". With the queue empty again, the next waker is kept instead
  // of being called at once.
  receiver.try_receive();
  receiver.try_receive();
  receiver.notify_when_ready([&] { ++wakes; });
  sender.reset();
  EXPECT_EQ(wakes, 3) << "the last sender leaving wakes the reader";
}

TEST(ChannelTest, ClosingWakesAWaitingReaderButDroppingDoesNot) {
  auto [sender, receiver] = make_channel(4);
  int wakes = 0;
  receiver.notify_when_ready([&] { ++wakes; });
  receiver.close();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(receiver.try_receive().kind, ChunkReceiver::Kind::Ended);

  auto [sender2, receiver2] = make_channel(4);
  {
    ChunkReceiver dropped = std::move(receiver2);
    // This waker is discarded with its receiver, so the count stays at 1, while the sender still
    // learns of the close.
    dropped.notify_when_ready([&] { ++wakes; });
  }
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(sender2.send("x").error().message(), "channel closed");
}

TEST(ChannelTest, CopiesAreSeveralWritersOfOneStream) {
  auto [sender, receiver] = make_channel(8);
  constexpr int kPerWriter = 500;
  {
    std::jthread a([s = sender] {
      for (int i = 0; i < kPerWriter; ++i) ASSERT_TRUE(s.send("a" + std::to_string(i)).ok());
    });
    std::jthread b([s = sender] {
      for (int i = 0; i < kPerWriter; ++i) ASSERT_TRUE(s.send("b" + std::to_string(i)).ok());
    });
    // The test's own sender must go too, or receive() would wait forever once both writers had
    // finished.
    sender.reset();
    int next_a = 0, next_b = 0;
    while (auto chunk = receiver.receive()) {
      // The writers may interleave freely, but each one's chunks keep their order: when "a17"
      // arrives, next_a must be 17.
      int& next = (*chunk)[0] == 'a' ? next_a : next_b;
      EXPECT_EQ(chunk->substr(1), std::to_string(next));
      ++next;
    }
    EXPECT_EQ(next_a, kPerWriter);
    EXPECT_EQ(next_b, kPerWriter);
  }
}

}  // namespace
}  // namespace infra::stream
