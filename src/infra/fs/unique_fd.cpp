#include "infra/fs/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace infra::fs {

std::error_code UniqueFd::close() {
  if (fd_ < 0) return {};
  int fd = release();
  // Linux releases the descriptor even when close() is interrupted; retrying could close
  // another thread's fresh descriptor.
  if (::close(fd) != 0 && errno != EINTR) return {errno, std::generic_category()};
  return {};
}

}  // namespace infra::fs
