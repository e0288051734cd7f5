#pragma once
// Turns on one file: work that writes a file (an export) takes turns with every other such work
// on the same file, in this process and in the user's other processes, whatever name reaches
// it (another path to its folder, a link, a second hard link). A turn holds advisory locks
// (flock) of lock files in a folder of the sidecar's own, never beside the file, so nothing of
// the user's is made, changed or removed: first the lock named by the file's folder (device and
// inode) and its name, then, when the file exists, the one named by the file's own device and
// inode. Every turn takes them in that order, so no two turns wait on each other. The kernel
// lets go of the locks of a holder that dies; a lock file goes with its last holder. Within the
// process the same keys are held in a KeyedLocks table too, so turns also hold where no lock
// folder can be had. Blocking, for threads that may wait on outside work; a wait ends when its
// stop token fires.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <vector>

#include "infra/exec/keyed_locks.h"
#include "infra/fs/folder.h"
#include "infra/fs/unique_fd.h"

namespace infra::fs {

// The user's lock folder: "corvane-{effective uid}" in /tmp, the one place that every process of
// the user finds whatever its environment.
std::filesystem::path default_lock_folder();

// The lock folder at `path`, made with mode 0700 when missing, and used only when it is a folder
// (not a link) of the process's own user that no one else may write: otherwise EACCES.
std::optional<OpenFolder> open_lock_folder(const std::filesystem::path& path, std::error_code& error);

// A turn held; move-only. Dropping it removes the lock files it made that no one else waits on
// by then, and lets the next holder in.
class FileTurn {
 public:
  FileTurn(FileTurn&&) noexcept = default;
  FileTurn& operator=(FileTurn&&) = delete;
  FileTurn(const FileTurn&) = delete;
  FileTurn& operator=(const FileTurn&) = delete;
  ~FileTurn();

  // The names, in the lock folder, of the lock files held (in the order taken).
  std::vector<std::string> lock_names() const;

 private:
  friend std::optional<FileTurn> take_file_turn(const std::filesystem::path&, exec::KeyedLocks&,
                                                const std::filesystem::path&, std::stop_token,
                                                std::error_code&);
  struct LockFile {
    std::string name;
    UniqueFd fd;
  };
  FileTurn() = default;
  // Takes the lock of `key` across processes, when there is a lock folder; false when `stop`
  // fired first. A lock that cannot be had sets `error`, and the turn holds within the process.
  bool lock_across(const std::string& key, const std::stop_token& stop, std::error_code& error);
  void drop_file_lock();

  std::optional<OpenFolder> folder_;
  std::optional<exec::KeyedLocks::Held> name_turn_;
  std::optional<exec::KeyedLocks::Held> file_turn_;
  std::vector<LockFile> locks_;  // the name's lock, then the file's
};

// Waits until no other turn holds `target` and takes it. None, with `error` clear, when `stop`
// fires first. When the lock folder `lock_folder` cannot be had (see open_lock_folder) or takes
// no locks, the turn holds within the process only and `error` says why: a caller goes on with
// it.
std::optional<FileTurn> take_file_turn(const std::filesystem::path& lock_folder, exec::KeyedLocks& in_process,
                                       const std::filesystem::path& target, std::stop_token stop,
                                       std::error_code& error);

}  // namespace infra::fs
