#include "infra/heap.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "infra/exec/cores.h"

namespace infra::heap {
namespace {

constexpr auto kInterval = std::chrono::seconds(1);

// Bytes the allocator holds free in all its heaps.
std::size_t free_bytes() { return ::mallinfo2().fordblks; }

// Mapped, never touched: it takes address space, and no memory until it is spent.
std::atomic<void*> reserve{nullptr};

void refill_reserve() {
  if (reserve.load(std::memory_order_relaxed) != nullptr) return;
  void* block = std::malloc(kReserveBytes);
  if (block == nullptr) return;
  void* none = nullptr;
  if (!reserve.compare_exchange_strong(none, block)) std::free(block);
}

// Called by operator new each time the allocator has nothing left: the reserve goes back, and
// the allocation is tried again; once it is spent, the allocation fails as it would have.
void spend_reserve() {
  void* block = reserve.exchange(nullptr);
  if (block == nullptr) throw std::bad_alloc();
  std::free(block);
}

}  // namespace

void give_large_blocks_back() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::min(exec::usable_cores(), kMaxArenas)));
  refill_reserve();
  std::set_new_handler(spend_reserve);
}

Trimmer::Trimmer() : thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

Trimmer::~Trimmer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

bool TrimRule::due(std::size_t free_now) {
  const bool still = (free_now > last_ ? free_now - last_ : last_ - free_now) < kStillBytes;
  moved_ = moved_ || !still;
  last_ = free_now;
  if (free_now < lowest_) lowest_ = free_now;
  const std::size_t freed = free_now - lowest_;
  return freed > kTrimSlack || (still && moved_ && freed > kQuietSlack);
}

void Trimmer::run(std::stop_token stop) {
  TrimRule rule(free_bytes());
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, stop, kInterval, [] { return false; }) && !stop.stop_requested()) {
    refill_reserve();
    if (!rule.due(free_bytes())) continue;
    ::malloc_trim(0);
    rule.trimmed(free_bytes());
  }
}

}  // namespace infra::heap
