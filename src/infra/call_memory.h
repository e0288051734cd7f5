#pragma once
// CallMemory: the share of the process's MemoryBudget that the listings of one call hold. A
// scope is opened around a call on the thread that runs it, its answer's text included: the
// listings deep in the call get no context of their own, so a listing (ListingTotal) asks the
// scope open on its thread, and counts in no budget when there is none. A scope opened while
// another is open on the thread joins that one (a tool step's command inside a run).
//
// A listing that starts takes the call's first share (kFirstShare, from the `listings` pool),
// waiting its turn when the pool is full: before it reads a file. It then counts what it keeps
// (ListingTotal's bytes and values); the share covers kAnswerFactor times that, the records and
// the answer written from them, and kReadRoom for the file being read. It grows without waiting
// up to kShareMost while the pool has room; past that the call waits for the large share, which
// it then holds alone, and counts nothing past both. All is held until the scope ends.
//
// Not thread-safe: a scope belongs to the thread that opened it, and ends there.

#include <cstddef>

#include "infra/memory_budget.h"
#include "infra/result.h"

namespace infra {

class CallMemory {
 public:
  static constexpr std::size_t kReadRoom = 2 * kCatalogFileBytes;
  static constexpr std::size_t kFirstShare = kReadRoom;
  static constexpr std::size_t kShareMost = 2 * kFirstShare;
  static constexpr std::size_t kAnswerFactor = 2;

  explicit CallMemory(MemoryBudget& budget);
  ~CallMemory();
  CallMemory(const CallMemory&) = delete;
  CallMemory& operator=(const CallMemory&) = delete;

  // The scope open on this thread, or null.
  static CallMemory* current();

  // A listing of the call starts: waits for the first share when the call has none.
  void listing_started();
  // A listing of the call keeps `bytes` more: the share grows to cover it, waiting for the
  // large share when it must.
  void hold(std::size_t bytes);

  // What the call holds, for tests.
  std::size_t held() const;

 private:
  CallMemory* joined_ = nullptr;  // the scope this one joined, or null when it is its own
  MemoryBudget* budget_ = nullptr;
  std::size_t counted_ = 0;  // what the listings keep, in all
  MemoryPool::Lease share_;
  MemoryPool::Lease large_;
};

}  // namespace infra
