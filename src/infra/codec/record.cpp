/*
 * Puts a field path before a message; an empty path adds no colon.
 */
#include "infra/codec/record.h"

namespace infra::codec {

std::string with_path(std::string_view path, std::string_view message) {
  if (path.empty()) return std::string(message);
  std::string out(path);
  out += ": ";
  out += message;
  return out;
}

}  // namespace infra::codec
