#include "infra/heap.h"

#include <malloc.h>

#include <chrono>

namespace infra::heap {
namespace {

constexpr auto kInterval = std::chrono::seconds(1);

// Bytes the allocator holds free in all its heaps.
std::size_t free_bytes() { return ::mallinfo2().fordblks; }

}  // namespace

void give_large_blocks_back() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kLargeBlockBytes));
}

Trimmer::Trimmer() : thread_([this](std::stop_token stop) { run(std::move(stop)); }) {}

Trimmer::~Trimmer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Trimmer::run(std::stop_token stop) {
  // A trim leaves the free blocks in the heaps (only their pages go), so what counts is how
  // much more has been freed since: the lowest figure since the last trim is the reference.
  std::size_t lowest = free_bytes();
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, stop, kInterval, [] { return false; }) && !stop.stop_requested()) {
    const std::size_t now = free_bytes();
    if (now < lowest) lowest = now;
    if (now - lowest <= kTrimSlack) continue;
    ::malloc_trim(0);
    lowest = free_bytes();
  }
}

}  // namespace infra::heap
