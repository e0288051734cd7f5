/*
 * Grants a key by waiting on its entry's condition until held is false, then returns a Held whose
 * destructor calls release.
 */
#include "infra/exec/keyed_locks.h"

namespace infra::exec {

std::optional<KeyedLocks::Held> KeyedLocks::acquire(const std::string& key, std::stop_token stop) {
  UniqueLock lock(mutex_);
  Table::iterator entry = entries_.try_emplace(key).first;
  // Counted before the wait, so the entry outlives a release meanwhile.
  ++entry->second.users;
  auto free = [&]() REQUIRES(mutex_) { return !entry->second.held; };
  if (!entry->second.released.wait(lock, stop, free)) {
    leave_locked(entry);
    return std::nullopt;
  }
  entry->second.held = true;
  return Held(this, entry);
}

void KeyedLocks::release(Table::iterator entry) {
  MutexLock lock(mutex_);
  entry->second.held = false;
  entry->second.released.notify_all();
  // Comes last, since it may destroy the entry.
  leave_locked(entry);
}

void KeyedLocks::leave_locked(Table::iterator entry) {
  if (--entry->second.users == 0) entries_.erase(entry);
}

}  // namespace infra::exec
