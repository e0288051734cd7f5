#pragma once
// For a test that runs in a child of its own (a death test): caps the child's address space a
// little above what it takes now, then takes all that is left, so that the next allocation
// fails as it would once the machine's memory or the process's cap is reached. The
// instrumented build reserves its shadow memory as address space: there such tests are skipped
// (CORVANE_SKIP_WITHOUT_ADDRESS_CAP).

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace test_support {

// The address space this process takes now, in bytes; 0 when it cannot be read.
inline std::size_t address_space() {
  std::size_t kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr && std::sscanf(line, "VmSize: %zu kB", &kib) != 1) {
    }
    std::fclose(f);
  }
  return kib * 1024;
}

// Caps the address space at what it takes now and `room` more; exits with 3 when it cannot.
inline void cap_address_space(std::size_t room) {
  const std::size_t now = address_space();
  const rlimit cap{now + room, RLIM_INFINITY};
  if (now == 0 || ::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
}

// Caps the address space, then takes every block the allocator can still give, large ones
// first: the next allocation finds nothing.
inline void take_all_memory() {
  cap_address_space(std::size_t{64} << 20);
  for (std::size_t block : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{64}}) {
    while (void* p = std::malloc(block)) static_cast<volatile char*>(p)[0] = 1;
  }
}

}  // namespace test_support

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_SKIP_WITHOUT_ADDRESS_CAP() \
  GTEST_SKIP() << "the instrumented build reserves its shadow memory as address space"
#endif
#endif
#ifndef CORVANE_SKIP_WITHOUT_ADDRESS_CAP
#define CORVANE_SKIP_WITHOUT_ADDRESS_CAP() (void)0
#endif
