/*
 * Words the errors for input past its size bound, so that each reader reports a bound alike.
 */
#include "infra/bound.h"

namespace infra {

namespace {

std::string size_text(std::size_t bound_bytes) {
  // The largest unit that divides evenly wins, so nothing is rounded: 4194304 gives "4 MiB",
  // 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
  return bound_bytes % kMiB == 0   ? std::to_string(bound_bytes / kMiB) + " MiB"
         : bound_bytes % kKiB == 0 ? std::to_string(bound_bytes / kKiB) + " KiB"
                                   : std::to_string(bound_bytes) + " bytes";
}

}  // namespace

std::string exceeds_message(std::string_view what, std::size_t bound_bytes) {
  return std::string(what) + " exceeds " + size_text(bound_bytes);
}

std::string larger_than_message(std::string_view what, std::size_t bound_bytes) {
  return std::string(what) + " is larger than " + size_text(bound_bytes);
}

}  // namespace infra
