/*
 * Checks that a pool of bytes hands out leases in the order they are asked, and that the listings
 * of a call draw on such pools through a scope. The pool tests hold leases, ask for more and look
 * at which requests are granted as bytes come back. The scope tests open a CallMemory on a thread,
 * make a ListingTotal in it and watch the share grow in the budget's pools. A lease or scope that
 * ends gives its bytes back, so most tests finish by ending them and checking what is in use.
 */
#include "infra/memory_budget.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "infra/call_memory.h"
#include "infra/listing_total.h"

namespace infra {
namespace {

// A share asked without waiting; `lease` is set once it is granted.
struct Asked {
  // Empty while the request waits; once answered it holds a lease or the error of a refusal.
  std::optional<Result<MemoryPool::Lease>> lease;
  bool granted() const { return lease.has_value() && lease->ok(); }
};

// The callback may run inside this call or later, when another lease gives bytes back, so `asked`
// must outlive the wait.
void ask(MemoryPool& pool, std::size_t bytes, Asked& asked) {
  pool.acquire_async(bytes, [&asked](Result<MemoryPool::Lease> got) { asked.lease.emplace(std::move(got)); });
}

TEST(MemoryPoolTest, ASharePastTheRoomWaitsUntilEnoughIsGivenBack) {
  MemoryPool pool(100);
  Asked a, b, c;
  ask(pool, 60, a);
  ask(pool, 50, b);
  ask(pool, 40, c);
  EXPECT_TRUE(a.granted());
  // First come, first served: 40 would fit beside 60, but 50 asked first.
  EXPECT_FALSE(b.lease.has_value());
  EXPECT_FALSE(c.lease.has_value());
  (*a.lease)->shrink_to(50);
  // Shrinking a from 60 to 50 frees exactly the 50 that b wants; the pool is full again, so c
  // still waits.
  EXPECT_TRUE(b.granted());
  EXPECT_FALSE(c.lease.has_value());
  a.lease.reset();
  EXPECT_TRUE(c.granted());
  EXPECT_EQ(pool.in_use(), 90u);
  b.lease.reset();
  c.lease.reset();
  EXPECT_EQ(pool.in_use(), 0u);
}

TEST(MemoryPoolTest, ASmallSharePassesALargeOneThatWaits) {
  MemoryPool pool(100, /*passing=*/10);
  Asked a, large, small, middle;
  ask(pool, 70, a);
  ask(pool, 50, large);
  ask(pool, 10, small);
  ask(pool, 20, middle);
  EXPECT_FALSE(large.lease.has_value());
  // 70 are held and 50 wait. 10 is within the passing bound and brings the pool to 80; 20 would
  // just fit but is over the bound.
  EXPECT_TRUE(small.granted());
  EXPECT_FALSE(middle.lease.has_value());
  // Without waiting the same holds: 20 would fit, but a larger share waits before it.
  EXPECT_FALSE(pool.try_acquire(20).has_value());
  // The lease is a temporary, given back at the end of this statement, so it takes no room from
  // the requests below.
  EXPECT_TRUE(pool.try_acquire(10).has_value());
  a.lease.reset();
  EXPECT_TRUE(large.granted());
  EXPECT_TRUE(middle.granted());
}

TEST(MemoryPoolTest, AShareLargerThanThePoolIsRefusedAtOnce) {
  MemoryPool pool(256 * kMiB);
  Asked too_large;
  ask(pool, 256 * kMiB + 1, too_large);
  ASSERT_TRUE(too_large.lease.has_value());
  ASSERT_FALSE(too_large.lease->ok());
  // One byte over 256 MiB is rounded up to 257, so the message never shows two equal sizes.
  EXPECT_EQ(too_large.lease->error().message(),
            "the call needs 257 MiB of memory, more than calls in flight may hold (256 MiB)");
  Asked whole;
  ask(pool, 256 * kMiB, whole);
  EXPECT_TRUE(whole.granted());
}

TEST(MemoryPoolTest, AShareGrowsOnlyIntoRoomThatIsFree) {
  MemoryPool pool(100);
  auto a = pool.acquire(40);
  auto b = pool.acquire(40);
  ASSERT_TRUE(a.ok() && b.ok());
  // 80 of 100 are held, so a takes the last 20; b then cannot gain even one byte and keeps its 40.
  EXPECT_TRUE(a->try_grow_to(60));
  EXPECT_FALSE(b->try_grow_to(41));
  EXPECT_EQ(b->bytes(), 40u);
  EXPECT_EQ(pool.in_use(), 100u);
}

TEST(MemoryPoolTest, AThreadThatWaitsGoesOnWhenAnotherGivesBack) {
  MemoryPool pool(100);
  auto held = pool.acquire(100);
  ASSERT_TRUE(held.ok());
  std::promise<void> asked;
  auto waiter = std::async(std::launch::async, [&] {
    asked.set_value();
    return pool.acquire(30).ok();
  });
  // The waiter signals before it asks, so the lease may come back before or after it starts to
  // wait; the result is the same.
  asked.get_future().wait();
  held->reset();
  EXPECT_TRUE(waiter.get());
}

// The listings of a call, in a budget of small pools.
class CallMemoryTest : public testing::Test {
 protected:
  MemoryBudget budget{kMiB, 4 * CallMemory::kFirstShare, 64 * kMiB};
};

TEST_F(CallMemoryTest, AListingOutsideAScopeCountsInNoBudget) {
  ASSERT_EQ(CallMemory::current(), nullptr);
  ListingTotal total;
  EXPECT_TRUE(total.add(kMiB, 10).ok());
  EXPECT_EQ(budget.listings.in_use(), 0u);
}

TEST_F(CallMemoryTest, TheShareGrowsWithWhatTheListingsKeepAndIsGivenBackWithTheScope) {
  {
    CallMemory call(budget);
    EXPECT_EQ(call.held(), 0u);
    ListingTotal total;
    EXPECT_EQ(call.held(), CallMemory::kFirstShare);
    ASSERT_TRUE(total.add(kMiB, 0).ok());
    EXPECT_EQ(call.held(), CallMemory::kShareMost);
    ASSERT_TRUE(total.add(8 * kMiB, 0).ok());
    // The second add goes past what the ordinary share covers, so the large pool's whole 64 MiB is
    // added on top.
    EXPECT_EQ(call.held(), CallMemory::kShareMost + 64 * kMiB);
    EXPECT_EQ(budget.large_listing.in_use(), 64 * kMiB);
  }
  EXPECT_EQ(budget.listings.in_use(), 0u);
  EXPECT_EQ(budget.large_listing.in_use(), 0u);
}

TEST_F(CallMemoryTest, AScopeInsideAnotherJoinsIt) {
  CallMemory run(budget);
  {
    CallMemory command(budget);
    EXPECT_EQ(CallMemory::current(), &run);
    ListingTotal total;
    ASSERT_TRUE(total.add(kMiB, 0).ok());
    EXPECT_EQ(run.held(), CallMemory::kShareMost);
  }
  EXPECT_EQ(CallMemory::current(), &run);
  // The inner scope and its total are gone, but the share belongs to the outer scope and stays
  // until that ends.
  EXPECT_EQ(budget.listings.in_use(), CallMemory::kShareMost);
}

TEST_F(CallMemoryTest, AListingWaitsForItsTurnWhileOtherCallsHoldThePool) {
  // Four calls hold the whole pool, each on a thread of its own; a fifth waits.
  std::vector<std::promise<void>> end(4);
  std::vector<std::promise<void>> holding(4);
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i) {
    holders.emplace_back([&, i] {
      CallMemory call(budget);
      ListingTotal total;
      // Signalled only after the total has taken its first share, so four signals mean a full
      // pool.
      holding[i].set_value();
      end[i].get_future().wait();
    });
  }
  for (auto& h : holding) h.get_future().wait();
  EXPECT_EQ(budget.listings.in_use(), budget.listings.capacity());
  std::promise<void> fifth_asks;
  auto fifth = std::async(std::launch::async, [&] {
    CallMemory call(budget);
    fifth_asks.set_value();
    ListingTotal total;
    return call.held();
  });
  fifth_asks.get_future().wait();
  // A slow start of the fifth thread also times out here, so a loaded machine cannot make this
  // check fail.
  EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  end[0].set_value();
  EXPECT_EQ(fifth.get(), CallMemory::kFirstShare);
  for (int i = 1; i < 4; ++i) end[i].set_value();
  for (auto& h : holders) h.join();
  EXPECT_EQ(budget.listings.in_use(), 0u);
}

}  // namespace
}  // namespace infra
