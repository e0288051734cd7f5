/*
 * Counts the CPUs in the calling thread's affinity mask, else takes the hardware count.
 */
#include "infra/exec/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace infra::exec {

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // hardware_concurrency may answer 0.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace infra::exec
