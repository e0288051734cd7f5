#pragma once
// The process's own limit of open descriptors. A server holds one for each connection and
// several for each child it runs, so the usual soft limit (1,024) runs out under a few hundred
// calls at once: start-up raises it to the hard limit, as servers do. The children keep the
// limit the process was started with, as they would outside (a program that waits with select()
// cannot use a descriptor past 1,023): the spawner is forked before the raise, and one started
// again later is given that limit back (spawner.h).

#include <sys/resource.h>

#include "infra/result.h"

namespace infra::process {

struct DescriptorLimit {
  rlim_t before;  // the soft limit the process was started with
  rlim_t now;     // the soft limit now: the hard limit
};

// Raises this process's soft limit of open descriptors to its hard limit. Call it after
// start_spawner. Fails with Internal holding the system's reason.
Result<DescriptorLimit> raise_descriptor_limit();

}  // namespace infra::process
