#pragma once
// What one listing keeps of the files it reads, in all. Each file is bounded on its own
// (kCatalogFileBytes, its aliases included), but a folder can hold any number of them: a
// listing (a catalog folder's definitions, the skills or the plugins of a scan) keeps at most
// kListingBytes, each file counted as the bytes of the texts kept from it and kListedValueBytes
// for each value decoded from it, about what a short value costs once decoded and answered.
// Lives for one listing; not shared between threads. What it keeps counts in the process's
// budget too, through the call's scope open on the thread that made it (call_memory.h): the
// listing waits there for its turn while other calls hold the budget.

#include <cstddef>
#include <cstdint>
#include <string>

#include "infra/bound.h"
#include "infra/result.h"

namespace infra {

class CallMemory;

inline constexpr std::size_t kListingBytes = 64 * kMiB;
inline constexpr std::size_t kListedValueBytes = 64;

// "the listing's total exceeds 64 MiB"
std::string listing_total_message();

class ListingTotal {
 public:
  // Waits for the call's first share when it has none.
  ListingTotal();
  ListingTotal(const ListingTotal&) = delete;
  ListingTotal& operator=(const ListingTotal&) = delete;

  // Counts what one file adds. Past the total it fails with Internal listing_total_message()
  // and counts nothing, so a later, smaller file may still fit; it waits while the process's
  // budget has no room for what the call keeps.
  Status add(std::uint64_t bytes, std::uint64_t values);

 private:
  std::uint64_t used_ = 0;
  CallMemory* call_;
};

}  // namespace infra
