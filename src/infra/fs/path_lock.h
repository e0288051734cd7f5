#pragma once
// A lock on a file's path that every process asking for the same path shares: an exclusive
// advisory lock (flock) of a hidden file beside it, ".{name}.lock", which a holder makes when
// none is there and removes when it lets go, so none stays behind while nobody holds it. The
// kernel drops the lock of a holder that dies; the file it leaves is taken by the next holder.
// Locks of one path conflict within a process too. Blocking, for threads that may wait on
// outside work; a wait ends when its stop token fires.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <system_error>

#include "infra/fs/unique_fd.h"

namespace infra::fs {

class PathLock {
 public:
  PathLock(PathLock&& other) noexcept = default;
  PathLock& operator=(PathLock&&) = delete;
  PathLock(const PathLock&) = delete;
  ~PathLock();

  // The lock file's path.
  const std::filesystem::path& path() const { return path_; }

 private:
  friend std::optional<PathLock> lock_path(const std::filesystem::path&, std::stop_token, std::error_code&);
  PathLock(std::filesystem::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  UniqueFd fd_;
};

// Waits until no one holds the lock of `target` and takes it. None, with `error` clear, when
// `stop` fires first; none with `error` set when no lock can be had there (a folder that cannot
// be written, a file system without locks, a link or something else than a regular file at the
// lock file's name): a caller then goes on without it.
std::optional<PathLock> lock_path(const std::filesystem::path& target, std::stop_token stop,
                                  std::error_code& error);

}  // namespace infra::fs
