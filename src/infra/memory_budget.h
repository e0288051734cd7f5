#pragma once
// MemoryBudget: what the calls in flight hold of outside text, in all, for the whole process.
// Each reader bounds what it holds of one piece (bound.h) and each listing its total
// (listing_total.h); this bounds their sum across calls, which else grows with the calls.
// It is three pools of shares, kTotal in all:
//   - bodies: a request body while its call runs, counted kBodyCharge times its size (the
//     body, the tree read from it, the values decoded from it); the server takes it;
//   - listings: the share each call's listings start with and grow in (call_memory.h);
//   - large_listing: given whole, to one call at a time, whose listings keep more than a
//     share of `listings` may.
// A share that does not fit waits for its turn, first come first served (a small body may
// pass a large one that waits); one larger than its pool is refused at once
// (budget_refused_message).
//
// Deadlock-free by order: a call takes its body's share holding nothing, its first listing
// share holding at most its body's, and the large share holding at most those; the holder of
// the large share waits for nothing more.
//
// Thread-safe. acquire() blocks its thread (the work threads that list); acquire_async() never
// blocks (the I/O threads that read bodies). A grant runs outside the pool's lock.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "infra/bound.h"
#include "infra/mutex.h"
#include "infra/result.h"

namespace infra {

class MemoryPool {
 public:
  class Lease;

  // Shares of at most `passing` bytes do not wait behind larger ones when they fit.
  explicit MemoryPool(std::size_t capacity, std::size_t passing = 0)
      : capacity_(capacity), passing_(passing) {}
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  std::size_t capacity() const { return capacity_; }

  // Waits until `bytes` fit and the shares that asked before have theirs. Fails with Internal
  // budget_refused_message when they never could.
  Result<Lease> acquire(std::size_t bytes) EXCLUDES(mutex_);
  // The same without waiting: `granted` gets the lease, or the refusal, at once when it can,
  // else later on the thread that gives back what makes room. It must neither block nor throw.
  void acquire_async(std::size_t bytes, std::function<void(Result<Lease>)> granted) EXCLUDES(mutex_);

  // The lease at once when `bytes` fit now and no share it may not pass waits; else nothing.
  std::optional<Lease> try_acquire(std::size_t bytes) EXCLUDES(mutex_);

  // Held by leases now, for tests and benchmarks.
  std::size_t in_use() const { return used_.load(); }

 private:
  struct Waiter {
    std::size_t bytes;
    std::function<void(Result<Lease>)> granted;
  };

  // The first waiter that fits now, out of the queue, its share counted.
  std::optional<Waiter> take_fitting_locked() REQUIRES(mutex_);
  // Grants the waiters that fit, one at a time. Allocates nothing: it runs where a lease is
  // given back, in destructors too.
  void grant_waiting() noexcept EXCLUDES(mutex_);
  // Counts `bytes` when they fit; never waits.
  bool try_take(std::size_t bytes);
  void give_back(std::size_t bytes) noexcept EXCLUDES(mutex_);

  const std::size_t capacity_;
  const std::size_t passing_;
  // Shares that fit at once, and leases given back while no one waits, touch only these two:
  // a call's body costs no lock. The count goes up before a waiter looks at `used_`, and
  // `used_` down before a giver looks at the count, so a share given back as one starts to
  // wait is seen by one of them (both are sequentially consistent).
  std::atomic<std::size_t> used_{0};
  std::atomic<std::size_t> waiters_{0};
  mutable Mutex mutex_;
  std::deque<Waiter> waiting_ GUARDED_BY(mutex_);

  friend class Lease;
};

// A share held; move-only. Dropping it gives the share back.
class MemoryPool::Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  std::size_t bytes() const { return bytes_; }
  // Gives back all but `bytes` of the share (a body shorter than its bound).
  void shrink_to(std::size_t bytes);
  // Grows the share to `bytes` when that fits now; never waits.
  bool try_grow_to(std::size_t bytes);
  // Gives the whole share back.
  void reset();

 private:
  friend class MemoryPool;
  Lease(MemoryPool* pool, std::size_t bytes) : pool_(pool), bytes_(bytes) {}

  MemoryPool* pool_ = nullptr;
  std::size_t bytes_ = 0;
};

struct MemoryBudget {
  static constexpr std::size_t kBodies = 256 * kMiB;
  static constexpr std::size_t kListings = 128 * kMiB;
  static constexpr std::size_t kLargeListing = 128 * kMiB;
  static constexpr std::size_t kTotal = kBodies + kListings + kLargeListing;
  // What a request body counts, times its size.
  static constexpr std::size_t kBodyCharge = 4;
  // Bodies up to 256 KiB pass a large one that waits: an editor's small calls go on meanwhile.
  static constexpr std::size_t kPassingBody = kBodyCharge * 256 * 1024;

  explicit MemoryBudget(std::size_t bodies_bytes = kBodies, std::size_t listings_bytes = kListings,
                        std::size_t large_listing_bytes = kLargeListing)
      : bodies(bodies_bytes, kPassingBody), listings(listings_bytes), large_listing(large_listing_bytes) {}

  MemoryPool bodies;
  MemoryPool listings;
  MemoryPool large_listing;
};

// "the call needs N MiB of memory, more than calls in flight may hold (M MiB)"
std::string budget_refused_message(std::size_t bytes, std::size_t capacity);

}  // namespace infra
