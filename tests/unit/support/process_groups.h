#pragma once
// What a test of child processes asks of the system: a shell script run to its end, which
// processes of a group still run, and the pid a child wrote to a file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "infra/process/supervisor.h"

namespace test_support {

// Both streams whole, far beyond what the tests print.
inline constexpr infra::process::OutputKeep kKeepAll{infra::process::StreamKeep::whole(64 << 20),
                                                     infra::process::StreamKeep::whole(64 << 20)};

// `sh -c script extra...` run to its end through the spawner.
inline infra::Result<infra::process::SpawnResult> sh(
    const std::string& script, std::vector<std::string> extra = {}, infra::process::EnvPairs env = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(30),
    std::optional<std::string> cwd = std::nullopt, const infra::process::OutputKeep& keep = kKeepAll) {
  std::vector<std::string> args{"-c", script};
  args.insert(args.end(), extra.begin(), extra.end());
  return infra::process::SpawnerSupervisor().run_tracked("sh", args, cwd, env, keep, timeout, {});
}

// Processes of group `pgid` that still run (zombies waiting for their reaper do not count).
inline int live_group_members(pid_t pgid) {
  int live = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 2));
    char state;
    long ppid, pgrp;
    fields >> state >> ppid >> pgrp;
    if (pgrp == pgid && state != 'Z' && state != 'X') ++live;
  }
  return live;
}

inline bool group_ends_within(pid_t pgid, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    if (live_group_members(pgid) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return live_group_members(pgid) == 0;
}

// Running, and not a zombie waiting for its reaper.
inline bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
         line[close + 2] != 'X';
}

inline pid_t read_pid(const std::filesystem::path& file,
                      std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

}  // namespace test_support
