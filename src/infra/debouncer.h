#pragma once
// Debouncer: the changed paths of a watch, held until they are due. A path is due once it has
// been quiet for the quiet time; a path that keeps changing without such a pause is due each
// time the longest wait has passed since it first changed or was last reported, so a file
// written without pause is still reported at that pace. Time comes in as arguments, so the
// rule runs without a clock. Not thread-safe: one watcher thread owns it.

#include <chrono>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace infra {

class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;

  Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait);
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  // Records a change of `path` at `now`; `now` never goes back between calls.
  void touch(std::filesystem::path path, Clock::time_point now);

  // When take_due may next have something to give; nullopt while no path waits.
  std::optional<Clock::time_point> next_due() const;

  // Removes and returns the paths due at `now`, each once: the quiet ones first, in the order
  // of their last change, then those at their longest wait.
  std::vector<std::filesystem::path> take_due(Clock::time_point now);

 private:
  struct Entry;
  using Queue = std::list<Entry*>;
  struct Entry {
    std::filesystem::path path;
    Clock::time_point last;    // the last change
    Clock::time_point window;  // the longest wait runs from here
    bool changed = true;       // changed since it was last reported
    Queue::iterator by_last;
    Queue::iterator by_window;
  };

  void erase(Entry& entry);

  const std::chrono::milliseconds quiet_;
  const std::chrono::milliseconds max_wait_;
  // A path stays here while it keeps changing, also right after a report at its longest wait,
  // so that its next wait runs from that report.
  std::unordered_map<std::string, Entry> entries_;
  Queue by_last_;    // oldest last change first
  Queue by_window_;  // oldest window first
};

}  // namespace infra
