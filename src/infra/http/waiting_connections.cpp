#include "infra/http/waiting_connections.h"

namespace infra::http {

WaitingList::Place::Place(WaitingList& list, std::shared_ptr<WaitingConnection> connection)
    : list_(list), connection_(std::move(connection)) {
  unlisted_.push_back(Entry{connection_, Clock::time_point{}});
  at_ = unlisted_.begin();
}

void WaitingList::Place::enter() {
  MutexLock lock(list_.mutex_);
  if (listed_) {
    list_.entries_.splice(list_.entries_.end(), list_.entries_, at_);
  } else {
    list_.entries_.splice(list_.entries_.end(), unlisted_, at_);
  }
  // The time is read under the lock, so each list stays in the order of its entries' times.
  at_->since = Clock::now();
  at_->taken = false;
  listed_ = true;
  connection_->waiting_ = true;
}

void WaitingList::Place::leave() {
  if (!listed_) return;
  {
    MutexLock lock(list_.mutex_);
    unlisted_.splice(unlisted_.end(), list_.entries_, at_);
  }
  listed_ = false;
  connection_->waiting_ = false;
}

WaitingList::Entries::iterator WaitingList::first_untaken() {
  auto it = entries_.begin();
  while (it != entries_.end() && it->taken) ++it;
  return it;
}

std::shared_ptr<WaitingConnection> WaitingList::take_oldest(std::span<WaitingList* const> lists) {
  WaitingList* chosen = nullptr;
  Clock::time_point oldest{};
  for (WaitingList* list : lists) {
    MutexLock lock(list->mutex_);
    auto it = list->first_untaken();
    if (it == list->entries_.end()) continue;
    if (chosen == nullptr || it->since < oldest) {
      chosen = list;
      oldest = it->since;
    }
  }
  if (chosen == nullptr) return nullptr;
  // The list may have changed meanwhile: whichever entry is its oldest now is the one taken.
  MutexLock lock(chosen->mutex_);
  auto it = chosen->first_untaken();
  if (it == chosen->entries_.end()) return nullptr;
  it->taken = true;
  return it->connection;
}

}  // namespace infra::http
