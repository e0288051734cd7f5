#pragma once
// The process's heap given back to the system once a burst of large calls is over: a model's
// long reply lines, a review's or an MCP tool's large answer, a step's long output. Two parts:
//
// - give_large_blocks_back(), called first thing in main: the C library's allocator maps
//   blocks of 1 MiB and more on their own, so they go back when freed, and hands back a heap's
//   free top past 1 MiB. Left alone it raises both thresholds each time it frees a large block
//   (to 32 MiB and 64 MiB), after which such blocks stay in its heaps for good.
// - Trimmer: smaller blocks stay in the heaps when freed, and a heap whose top is still in use
//   keeps all the free memory below it, resident. Once a second the trimmer asks the allocator
//   how much it holds free; when more than kTrimSlack has been freed since the lowest figure
//   after the last trim, malloc_trim gives the pages of every free block back. Otherwise it
//   costs one walk of the allocator's free lists a second.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <thread>

namespace infra::heap {

inline constexpr std::size_t kLargeBlockBytes = 1 << 20;
inline constexpr std::size_t kTrimSlack = 16 << 20;

void give_large_blocks_back();

class Trimmer {
 public:
  // Starts the thread; throws std::system_error when it cannot be made.
  Trimmer();
  // Stops the thread and waits for it.
  ~Trimmer();
  Trimmer(const Trimmer&) = delete;
  Trimmer& operator=(const Trimmer&) = delete;

 private:
  void run(std::stop_token stop);

  std::mutex mutex_;  // only for the wait, which a stop ends
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: it starts once the members above exist
};

}  // namespace infra::heap
