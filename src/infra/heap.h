#pragma once
// The process's heap given back to the system once a burst of large calls is over: a model's
// long reply lines, a review's or an MCP tool's large answer, a step's long output. Two parts:
//
// - give_large_blocks_back(), called first thing in main: the C library's allocator maps
//   blocks of 1 MiB and more on their own, so they go back when freed, and hands back a heap's
//   free top past 1 MiB. Left alone it raises both thresholds each time it frees a large block
//   (to 32 MiB and 64 MiB), after which such blocks stay in its heaps for good. It also holds
//   the allocator to one heap per CPU the process may run on, kMaxArenas at most: left alone
//   it makes a heap for each thread that meets a busy one, up to eight per core, and each
//   reserves 64 MiB of address space and keeps the free top below the trim threshold
//   resident, so two hundred streams' threads took 9 GiB of address space and 45 MiB that
//   never came back. No more threads than CPUs allocate at one time, so more heaps win little.
//   And it keeps kReserveBytes in reserve for when the allocator has nothing left: operator new
//   then spends it and tries again, so that what must take memory to go on, a destructor
//   above all (a JSON tree's takes some to walk the tree, and one that fails ends the
//   process), finds some; the next allocation that finds nothing fails as it would have. The
//   trimmer puts a spent reserve back once memory is free again.
// - Trimmer: smaller blocks stay in the heaps when freed, and a heap whose top is still in use
//   keeps all the free memory below it, resident. Once a second the trimmer refills a spent
//   reserve, asks the allocator how much it holds free, and malloc_trim gives the pages of
//   every free block back when TrimRule says so: while a burst goes on, each time more than
//   kTrimSlack has been freed since the last trim; once it is over (the figure stood still for
//   a second), when more than kQuietSlack has. Otherwise it costs one walk of the allocator's
//   free lists a second.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <thread>

namespace infra::heap {

inline constexpr std::size_t kLargeBlockBytes = 1 << 20;
inline constexpr std::size_t kTrimSlack = 16 << 20;
inline constexpr std::size_t kQuietSlack = 1 << 20;
// A second in which the free figure moved less than this counts as still.
inline constexpr std::size_t kStillBytes = 256 << 10;
inline constexpr unsigned kMaxArenas = 8;
inline constexpr std::size_t kReserveBytes = 8 << 20;

void give_large_blocks_back();

// When to trim, from the allocator's free bytes read once a second. A trim leaves the free
// blocks in the heaps (only their pages go), so what counts is how much more has been freed
// since: the lowest figure since the last trim is the reference.
class TrimRule {
 public:
  explicit TrimRule(std::size_t free_now) : lowest_(free_now), last_(free_now) {}
  // This second's figure: whether to trim now. A still second trims once after the figure
  // last moved, so a process busy at an even pace is not trimmed every second.
  bool due(std::size_t free_now);
  // A trim was made; the figure read after it.
  void trimmed(std::size_t free_now) {
    lowest_ = last_ = free_now;
    moved_ = false;
  }

 private:
  std::size_t lowest_;
  std::size_t last_;
  bool moved_ = false;  // a second that was not still came since the last trim
};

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
