/*
 * Each waiting path has one entry, linked into two queues: by last change and by window start.
 * touch and take_due move what they update to the back, which keeps both sorted because time never
 * goes back. So the fronts alone tell what is due.
 */
#include "infra/debouncer.h"

#include <algorithm>

namespace infra {

Debouncer::Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait)
    : quiet_(quiet), max_wait_(max_wait) {}

void Debouncer::touch(std::filesystem::path path, Clock::time_point now) {
  auto [found, inserted] = entries_.try_emplace(path.native());
  Entry& entry = found->second;
  if (inserted) {
    entry.path = std::move(path);
    entry.window = now;
    // Map nodes keep their address through a rehash, so the queues can hold pointers to them.
    entry.by_window = by_window_.insert(by_window_.end(), &entry);
    entry.by_last = by_last_.insert(by_last_.end(), &entry);
  } else {
    by_last_.splice(by_last_.end(), by_last_, entry.by_last);
  }
  entry.last = now;
  entry.changed = true;
}

std::optional<Debouncer::Clock::time_point> Debouncer::next_due() const {
  if (by_last_.empty()) return std::nullopt;
  return std::min(by_last_.front()->last + quiet_, by_window_.front()->window + max_wait_);
}

std::vector<std::filesystem::path> Debouncer::take_due(Clock::time_point now) {
  std::vector<std::filesystem::path> due;
  while (!by_last_.empty() && by_last_.front()->last + quiet_ <= now) {
    Entry& entry = *by_last_.front();
    // An entry reported at its longest wait and quiet since then leaves without a second report.
    if (entry.changed) due.push_back(entry.path);
    erase(entry);
  }
  while (!by_window_.empty() && by_window_.front()->window + max_wait_ <= now) {
    Entry& entry = *by_window_.front();
    if (entry.changed) due.push_back(entry.path);
    entry.changed = false;
    entry.window = now;
    by_window_.splice(by_window_.end(), by_window_, entry.by_window);
  }
  return due;
}

void Debouncer::erase(Entry& entry) {
  by_last_.erase(entry.by_last);
  by_window_.erase(entry.by_window);
  // This frees entry, so the queue links had to go first.
  entries_.erase(entries_.find(entry.path.native()));
}

}  // namespace infra
