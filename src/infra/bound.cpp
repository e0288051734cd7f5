#include "infra/bound.h"

namespace infra {

std::string exceeds_message(std::string_view what, std::size_t bound_bytes) {
  std::string size = bound_bytes % kMiB == 0 ? std::to_string(bound_bytes / kMiB) + " MiB"
                     : bound_bytes % kKiB == 0 ? std::to_string(bound_bytes / kKiB) + " KiB"
                                               : std::to_string(bound_bytes) + " bytes";
  return std::string(what) + " exceeds " + size;
}

}  // namespace infra
