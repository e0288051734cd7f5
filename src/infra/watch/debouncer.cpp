/*
 * Collects changed paths and releases each once it has been quiet for quiet_, or at the latest
 * every max_wait_ while changes go on. The entries sit in a map and in two lists, ordered by last
 * touch and by start of window, so the next due one is at a front. This order holds only if
 * callers pass times that do not go backwards. Paths beyond the limits are not stored but recorded
 * as one loss.
 */
#include "infra/watch/debouncer.h"

#include <algorithm>
#include <utility>

namespace infra::watch {

bool PendingTotal::take(std::size_t bytes) {
  MutexLock lock(mutex_);
  // Subtracting cannot wrap, because bytes_ never exceeds the bound, while adding a huge size
  // could.
  if (paths_ >= bound_.paths || bytes > bound_.bytes - bytes_) return false;
  ++paths_;
  bytes_ += bytes;
  return true;
}

void PendingTotal::give_back(std::size_t bytes) {
  MutexLock lock(mutex_);
  --paths_;
  bytes_ -= bytes;
}

Debouncer::Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait, Bound bound,
                     std::shared_ptr<PendingTotal> shared)
    : quiet_(quiet), max_wait_(max_wait), bound_(bound), shared_(std::move(shared)) {}

Debouncer::Debouncer(std::chrono::milliseconds quiet, std::chrono::milliseconds max_wait)
    : Debouncer(quiet, max_wait, Bound{}) {}

Debouncer::~Debouncer() {
  if (!shared_) return;
  // Paths still pending hold a share of the common total, which would otherwise stay used up.
  for (const auto& [path, entry] : entries_) shared_->give_back(path.size());
}

void Debouncer::touch(std::string path, Clock::time_point now) {
  auto found = entries_.find(path);
  if (found == entries_.end()) {
    // The shared total is asked last, so nothing is reserved there when the local limits already
    // refuse. Known paths skip all this.
    if (entries_.size() >= bound_.paths || bytes_ + path.size() > bound_.bytes ||
        (shared_ && !shared_->take(path.size()))) {
      lose(now);
      return;
    }
    bytes_ += path.size();
    found = entries_.try_emplace(std::move(path)).first;
    Entry& entry = found->second;
    entry.window = now;
    entry.by_window = by_window_.insert(by_window_.end(), &*found);
    entry.by_last = by_last_.insert(by_last_.end(), &*found);
  } else {
    // Only the last touch moves. The window keeps its start, so steady changes cannot delay a
    // report for ever.
    by_last_.splice(by_last_.end(), by_last_, found->second.by_last);
  }
  found->second.last = now;
  found->second.changed = true;
}

void Debouncer::lose(Clock::time_point now) {
  if (!loss_) loss_ = Loss{now, now};
  loss_->last = now;
}

std::optional<Debouncer::Clock::time_point> Debouncer::next_due() const {
  std::optional<Clock::time_point> due;
  if (!by_last_.empty()) {
    due = std::min(by_last_.front()->second.last + quiet_, by_window_.front()->second.window + max_wait_);
  }
  if (loss_) {
    const Clock::time_point lost = std::min(loss_->last + quiet_, loss_->window + max_wait_);
    due = due ? std::min(*due, lost) : lost;
  }
  return due;
}

Debouncer::Due Debouncer::take_due(Clock::time_point now) {
  Due due;
  while (!by_last_.empty() && by_last_.front()->second.last + quiet_ <= now) {
    Map::node_type node = erase(*by_last_.front());
    // An entry reported by the loop below and not touched since is dropped silently.
    if (node.mapped().changed) due.paths.push_back(std::move(node.key()));
  }
  while (!by_window_.empty() && by_window_.front()->second.window + max_wait_ <= now) {
    Entry& entry = by_window_.front()->second;
    if (entry.changed) due.paths.push_back(by_window_.front()->first);
    entry.changed = false;
    // Restarting the window ends the loop, given a max_wait_ above zero. The entry then goes to
    // the back to keep the list in order.
    entry.window = now;
    by_window_.splice(by_window_.end(), by_window_, entry.by_window);
  }
  // A loss is told once, however long it went on; a later one starts its own wait.
  if (loss_ && (loss_->last + quiet_ <= now || loss_->window + max_wait_ <= now)) {
    due.lost = true;
    loss_.reset();
  }
  return due;
}

Debouncer::Map::node_type Debouncer::erase(Map::value_type& entry) {
  by_last_.erase(entry.second.by_last);
  by_window_.erase(entry.second.by_window);
  bytes_ -= entry.first.size();
  if (shared_) shared_->give_back(entry.first.size());
  return entries_.extract(entries_.find(entry.first));
}

}  // namespace infra::watch
