#pragma once
// A child as its caller asks for it (ChildSpec), and the launch prepared from it: the program
// found on the search path, the environment built, the standard streams connected. Nothing here
// starts a process; the spawner does (spawner.h).

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "infra/fs/unique_fd.h"
#include "infra/process/spawner.h"
#include "infra/result.h"
#include "infra/stop_link.h"

namespace infra::process {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// How one standard stream of a long-lived child is connected.
enum class Stdio {
  pipe,     // a pipe whose other end the caller holds
  null,     // the null device
  inherit,  // the sidecar's own stream
};

// What a child's group gets when the sidecar dies, so that none runs on without it.
enum class ParentDeath {
  kill,       // SIGKILL
  // SIGTERM, and SIGKILL kSidecarGoneGrace later: for a program that tidies up on it (git
  // removes its lock files)
  terminate,
};

// A long-lived child to start. Its stop token alone has no default, so every builder names it
// (`ChildSpec{.cancel = ...}`, the rest set after or left empty).
struct ChildSpec {
  std::string program{};  // a path, or a name looked up on the search path; no shell
  std::vector<std::string> args{};
  std::optional<std::string> cwd{};  // else the sidecar's own
  EnvPairs env{};                    // laid over the inherited environment; a later pair wins
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
  // Counted from the start: once it passes, the next read, write or wait kills the child.
  std::optional<std::chrono::milliseconds> timeout{};
  // When it fires, a read, write or wait under way kills the child.
  RequiredStop cancel;
  ParentDeath on_parent_death = ParentDeath::kill;
};

// A launch ready for spawn(): the request, the child's ends of its streams (open until the
// spawn is done, then dropped) and the caller's ends of the piped ones, non-blocking.
struct Launch {
  SpawnRequest request;
  std::vector<fs::UniqueFd> child_ends;
  fs::UniqueFd in, out, err;  // invalid for a stream that is no pipe
};

// The inherited environment with `overlay` laid over it; a later pair of a name wins.
std::vector<std::string> build_environment(const EnvPairs& overlay);

// `program` itself when it holds a "/", else the absolute path of the first executable regular
// file of that name on the search path, the overlay's PATH when it sets one (a relative entry
// counts from the sidecar's own folder, whatever folder the child starts in). Fails with
// Internal holding the system's reason (ENOENT, or EACCES when only files that may not run were
// found).
Result<std::string> resolve_program(const std::string& program, const EnvPairs& overlay);

// Prepares `spec`. A program, argument, folder or environment text holding a NUL is refused
// with EINVAL's reason: it would reach the child cut short. Fails with Internal holding the
// system's reason alone.
Result<Launch> prepare_launch(const ChildSpec& spec);

}  // namespace infra::process
