#include "infra/listing_total.h"

#include "infra/call_memory.h"

namespace infra {

ListingTotal::ListingTotal() : call_(CallMemory::current()) {
  if (call_ != nullptr) call_->listing_started();
}

std::string listing_total_message() { return exceeds_message("the listing's total", kListingBytes); }

Status ListingTotal::add(std::uint64_t bytes, std::uint64_t values) {
  // Each term is bounded by the files read, so the sum cannot wrap.
  const std::uint64_t cost = bytes + values * kListedValueBytes;
  if (cost > kListingBytes - used_) return AppError::internal(listing_total_message());
  if (call_ != nullptr) call_->hold(cost);
  used_ += cost;
  return ok_status();
}

}  // namespace infra
