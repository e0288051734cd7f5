#pragma once
// KeyedLocks: one lock per key (a file's resolved path, say), held for as long as the work on
// that key lasts, so work on one key runs one at a time while other keys go on. A wait blocks
// the waiting thread: for threads that may wait on outside work (the elastic pool), never the
// command pool. A waiter gives up when its stop token fires. The table's mutex is held only to
// look a key up, never across a wait; a key's entry goes with its last holder or waiter.
// Thread-safe.

#include <condition_variable>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <utility>

#include "infra/mutex.h"

namespace infra::exec {

class KeyedLocks {
 public:
  class Held;

  KeyedLocks() = default;
  KeyedLocks(const KeyedLocks&) = delete;
  KeyedLocks& operator=(const KeyedLocks&) = delete;

  // Waits until no one holds `key` and takes it; nullopt when `stop` fires first.
  std::optional<Held> acquire(const std::string& key, std::stop_token stop) EXCLUDES(mutex_);

 private:
  // Its fields belong to entries_ and so to mutex_, which the analysis cannot name from here:
  // only the functions below that hold or require mutex_ touch them.
  struct Entry {
    std::condition_variable_any released;
    bool held = false;
    std::size_t users = 0;  // holder and waiters
  };
  using Table = std::unordered_map<std::string, Entry>;

  void release(Table::iterator entry) EXCLUDES(mutex_);
  // One user fewer, and the entry gone with its last one.
  void leave_locked(Table::iterator entry) REQUIRES(mutex_);

  Mutex mutex_;
  Table entries_ GUARDED_BY(mutex_);  // nodes stay put, so iterators do too
};

// A key held; move-only. Dropping it lets the next waiter in.
class KeyedLocks::Held {
 public:
  Held(Held&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), entry_(other.entry_) {}
  Held& operator=(Held&&) = delete;
  Held(const Held&) = delete;
  ~Held() {
    if (owner_ != nullptr) owner_->release(entry_);
  }

 private:
  friend class KeyedLocks;
  Held(KeyedLocks* owner, Table::iterator entry) : owner_(owner), entry_(entry) {}
  KeyedLocks* owner_;
  Table::iterator entry_;
};

}  // namespace infra::exec
