/*
 * Reads the limit pair, then lifts soft to hard, which needs no privilege.
 */
#include "infra/process/descriptor_limit.h"

#include <cerrno>
#include <cstring>

namespace infra::process {

Result<DescriptorLimit> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return AppError::internal(std::strerror(errno));
  // Copied before rlim_cur is overwritten below, so `before` keeps the old soft limit.
  const DescriptorLimit raised{limit.rlim_cur, limit.rlim_max};
  if (limit.rlim_cur == limit.rlim_max) return raised;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return AppError::internal(std::strerror(errno));
  return raised;
}

}  // namespace infra::process
