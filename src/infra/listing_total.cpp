#include "infra/listing_total.h"

namespace infra {

std::string listing_total_message() { return exceeds_message("the listing's total", kListingBytes); }

Status ListingTotal::add(std::uint64_t bytes, std::uint64_t values) {
  // Each term is bounded by the files read, so the sum cannot wrap.
  const std::uint64_t cost = bytes + values * kListedValueBytes;
  if (cost > kListingBytes - used_) return AppError::internal(listing_total_message());
  used_ += cost;
  return ok_status();
}

}  // namespace infra
