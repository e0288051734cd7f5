#pragma once
// The spawner's own process (see spawner.h): how a process becomes the spawner. Its loop, which
// serves the sidecar's starts and reaps over their socket, the reaper it clones for each child,
// which starts the program and watches over its tree, and the program's own start are in
// spawner/. Nothing here runs in the sidecar itself.

#include "infra/fs/unique_fd.h"

namespace infra::process {

// Makes this process the spawner and never returns: one just forked from the sidecar, or one
// the sidecar exec'd, with its socket at `sock`. It leads a process group of its own, is the
// child subreaper of what its children leave, holds no descriptor but the socket and the null
// device on 0-2, and ends, with every child it started, when the sidecar's end of the socket
// closes.
[[noreturn]] void become_spawner(fs::UniqueFd sock);

}  // namespace infra::process
