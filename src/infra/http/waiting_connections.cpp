#include "infra/http/waiting_connections.h"

namespace infra::http {

void WaitingList::Place::enter() {
  MutexLock lock(list_.mutex_);
  // The time is read under the lock, so each list stays in the order of its entries' times.
  if (at_) {
    list_.entries_.splice(list_.entries_.end(), list_.entries_, *at_);
    **at_ = Entry{connection_, Clock::now()};
  } else {
    at_ = list_.entries_.insert(list_.entries_.end(), Entry{connection_, Clock::now()});
  }
  connection_->waiting_ = true;
}

void WaitingList::Place::leave() {
  if (!at_) return;
  {
    MutexLock lock(list_.mutex_);
    list_.entries_.erase(*at_);
  }
  at_.reset();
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
