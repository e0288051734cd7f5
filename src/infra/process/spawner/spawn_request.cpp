/*
 * Turns a payload into a start request without copying its texts: it splits the bytes after the
 * head at each NUL, checks their number against the head, then deals the pointers out in order.
 */
#include "infra/process/spawner/spawn_request.h"

#include <signal.h>

#include <cstddef>
#include <cstring>

#include "infra/process/spawner_wire.h"

namespace infra::process::spawner {

std::optional<SpawnRequest> read_spawn_request(std::string& payload) {
  wire::SpawnHead spawn{};
  if (payload.size() < sizeof spawn) return std::nullopt;
  std::memcpy(&spawn, payload.data(), sizeof spawn);
  // The texts, each ending in NUL, in the order they were written.
  std::vector<char*> texts;
  std::size_t at = sizeof spawn;
  while (at < payload.size()) {
    std::size_t end = payload.find('\0', at);
    if (end == std::string::npos) return std::nullopt;
    texts.push_back(payload.data() + at);
    at = end + 1;
  }
  // With a cwd, argc 2 and envc 1 this is 1 + 1 + 2 + 1 = 5. The slices below rely on the match to
  // stay within texts.
  const std::size_t wanted = 1 + (spawn.has_cwd != 0 ? 1 : 0) + std::size_t{spawn.argc} + spawn.envc;
  if (texts.size() != wanted || spawn.argc == 0) return std::nullopt;
  SpawnRequest request;
  std::size_t next = 0;
  request.path = texts[next++];
  if (spawn.has_cwd != 0) request.cwd = texts[next++];
  request.argv.assign(texts.begin() + static_cast<std::ptrdiff_t>(next),
                      texts.begin() + static_cast<std::ptrdiff_t>(next + spawn.argc));
  // The null ends the array as exec expects; argc does not count it.
  request.argv.push_back(nullptr);
  next += spawn.argc;
  request.envp.assign(texts.begin() + static_cast<std::ptrdiff_t>(next), texts.end());
  request.envp.push_back(nullptr);
  request.death_signal = spawn.parent_death_signal == SIGTERM ? SIGTERM : SIGKILL;
  return request;
}

}  // namespace infra::process::spawner
