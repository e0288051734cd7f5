#pragma once
// A start request as the spawner reads it: the texts its payload carries (wire::SpawnHead, then
// each text ending in NUL), pointing into the payload, in the form a LaunchPlan takes them.

#include <optional>
#include <string>
#include <vector>

namespace infra::process::spawner {

struct SpawnRequest {
  char* path = nullptr;
  char* cwd = nullptr;       // null when the request names none
  std::vector<char*> argv;   // at least one, then a null
  std::vector<char*> envp;   // then a null
  int death_signal = 0;      // SIGTERM when asked for, else SIGKILL
};

// The request `payload` holds; nullopt when it is too short for its head, a text lacks its
// NUL, the count of texts is not what the head says, or it names no argument. The pointers
// stay valid while `payload` lives unchanged.
std::optional<SpawnRequest> read_spawn_request(std::string& payload);

}  // namespace infra::process::spawner
