#pragma once
// How long a child's tree is given to exit on SIGTERM before it is killed: shared by the
// sidecar's side of the spawner and the spawner's own process, which does the waiting.

#include <chrono>

namespace infra::process {

// How long a child that asked for SIGTERM when the sidecar dies may take to exit on it.
inline constexpr std::chrono::milliseconds kSidecarGoneGrace{1000};
// How long a program's tree asked to end with SIGTERM has to exit before it is killed.
inline constexpr std::chrono::milliseconds kTermGrace{1000};

}  // namespace infra::process
