#pragma once
// How many CPUs this process may run on: its affinity mask (what `taskset` or a container's
// cpuset leaves it), not the machine's count. Threads sized by the machine's count on a
// narrower mask take turns on the same CPUs, and a connection whose thread waits its turn
// waits a whole scheduler slice.
//
// Contract: at least 1; the machine's count when the mask cannot be read.

namespace infra::exec {

unsigned usable_cores();

}  // namespace infra::exec
