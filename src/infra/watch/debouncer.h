#pragma once
// Debouncer: the changed paths of a watch, held until they are due. A path is due once it has
// been quiet for the quiet time; a path that keeps changing without such a pause is due each
// time the longest wait has passed since it first changed or was last reported, so a file
// written without pause is still reported at that pace. It holds a bounded number of paths: a
// change it cannot hold is a loss, due by the same rule as a path, and reported as one flag.
// Time comes in as arguments, so the rule runs without a clock. Not thread-safe: one watcher
// thread owns it. The debouncers of several watches may share one total (PendingTotal), which
// bounds what they hold in all as one debouncer's bound does.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "infra/mutex.h"

namespace infra::watch {

// How much waits at most: paths, and the bytes of their texts.
struct PendingBound {
  std::size_t paths = 10'000;
  std::size_t bytes = 8u << 20;
};

// What the debouncers that share it hold in all. Thread-safe: each watch's thread takes and
// gives back its own paths.
class PendingTotal {
 public:
  explicit PendingTotal(PendingBound bound = {}) : bound_(bound) {}
  PendingTotal(const PendingTotal&) = delete;
  PendingTotal& operator=(const PendingTotal&) = delete;

  // Counts one more path of `bytes`; false, counting nothing, when it would pass the bound.
  bool take(std::size_t bytes) EXCLUDES(mutex_);
  void give_back(std::size_t bytes) EXCLUDES(mutex_);

 private:
  const PendingBound bound_;
  Mutex mutex_;
  std::size_t paths_ GUARDED_BY(mutex_) = 0;
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
};

class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;
  using Bound = PendingBound;

  struct Due {
    std::vector<std::string> paths;
    // Changes were lost since the last loss reported: more came than the bound holds.
    bool lost = false;
  };

  // `shared`, when given, also counts every path held here.
  Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait, Bound bound,
            std::shared_ptr<PendingTotal> shared = nullptr);
  // With the default bound.
  Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait);
  // Gives what it holds back to the shared total.
  ~Debouncer();
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Records a change of `path` at `now`; `now` never goes back between calls. A new path past
  // the bound, or past the shared total, is not held: it counts as a loss at `now`.
  void touch(std::string path, Clock::time_point now);

  // Records a loss at `now`: changes that happened but cannot be told one by one.
  void lose(Clock::time_point now);

  // When take_due may next have something to give; nullopt while nothing waits.
  std::optional<Clock::time_point> next_due() const;

  // Removes and returns the paths due at `now`, each once: the quiet ones first, in the order
  // of their last change, then those at their longest wait; and whether a loss is due.
  Due take_due(Clock::time_point now);

 private:
  struct Entry;
  using Map = std::unordered_map<std::string, Entry>;
  using Queue = std::list<Map::value_type*>;
  struct Entry {
    Clock::time_point last;    // the last change
    Clock::time_point window;  // the longest wait runs from here
    bool changed = true;       // changed since it was last reported
    Queue::iterator by_last;
    Queue::iterator by_window;
  };
  // The loss, due as a path is.
  struct Loss {
    Clock::time_point last;
    Clock::time_point window;
  };

  // Takes the entry out of the map and both queues.
  Map::node_type erase(Map::value_type& entry);

  const std::chrono::milliseconds quiet_;
  const std::chrono::milliseconds max_wait_;
  const Bound bound_;
  const std::shared_ptr<PendingTotal> shared_;
  // A path stays here while it keeps changing, also right after a report at its longest wait,
  // so that its next wait runs from that report.
  Map entries_;
  std::size_t bytes_ = 0;  // of the paths in entries_
  Queue by_last_;    // oldest last change first
  Queue by_window_;  // oldest window first
  std::optional<Loss> loss_;
};

}  // namespace infra::watch
