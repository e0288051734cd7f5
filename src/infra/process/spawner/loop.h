#pragma once
// The spawner's own loop (see infra/process/spawner.h): serves the sidecar's starts and reaps
// over their socket, one at a time, and kills what the reapers leave behind.

#include "infra/fs/unique_fd.h"

namespace infra::process::spawner {

// Serves the requests that come over `sock` on the calling thread, the spawner's only one, and
// never returns: each start clones a reaper (reaper.h) and answers once it has reported, each
// reap waits for its reaper and for what it left to die (a second at most). When the sidecar's
// end of the socket closes, every reaper gets the signal its child asked for, SIGKILL after
// kSidecarGoneGrace, everything they left is killed, and the process exits, within kEndLimit.
[[noreturn]] void serve(fs::UniqueFd sock);

}  // namespace infra::process::spawner
