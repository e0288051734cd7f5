#include "infra/call_memory.h"

#include <algorithm>

namespace infra {
namespace {

// The call's own scope, on its own stack: listings reach it through their thread.
thread_local CallMemory* open_scope = nullptr;

}  // namespace

CallMemory::CallMemory(MemoryBudget& budget) {
  if (open_scope != nullptr) {
    joined_ = open_scope;
    return;
  }
  budget_ = &budget;
  open_scope = this;
}

CallMemory::~CallMemory() {
  if (joined_ == nullptr) open_scope = nullptr;
}

CallMemory* CallMemory::current() { return open_scope; }

std::size_t CallMemory::held() const {
  if (joined_ != nullptr) return joined_->held();
  return share_.bytes() + large_.bytes();
}

void CallMemory::listing_started() {
  if (joined_ != nullptr) return joined_->listing_started();
  if (share_.bytes() > 0) return;
  // Never refused: the share is smaller than its pool.
  if (auto lease = budget_->listings.acquire(kFirstShare); lease.ok()) share_ = std::move(*lease);
}

void CallMemory::hold(std::size_t bytes) {
  if (joined_ != nullptr) return joined_->hold(bytes);
  counted_ += bytes;
  if (large_.bytes() > 0) return;
  const std::size_t need = counted_ * kAnswerFactor + kReadRoom;
  if (need <= share_.bytes()) return;
  if (need <= kShareMost && share_.try_grow_to(kShareMost)) return;
  // The large share's holder waits for nothing more, so waiting for it while holding the
  // first share cannot close a circle.
  if (auto lease = budget_->large_listing.acquire(budget_->large_listing.capacity()); lease.ok()) {
    large_ = std::move(*lease);
  }
}

}  // namespace infra
