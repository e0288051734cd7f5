#include "infra/fs/file_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;

std::error_code errno_code() { return {errno, std::generic_category()}; }

// FNV-1a: stable across builds, so every sidecar names a file's lock alike.
std::uint64_t name_hash(const std::string& name) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex_key(char kind, std::uint64_t a, std::uint64_t b, std::optional<std::uint64_t> c = std::nullopt) {
  char text[80];
  if (c) {
    std::snprintf(text, sizeof text, "%c-%" PRIx64 "-%" PRIx64 "-%016" PRIx64, kind, a, b, *c);
  } else {
    std::snprintf(text, sizeof text, "%c-%" PRIx64 "-%" PRIx64, kind, a, b);
  }
  return text;
}

// The key of the name: the folder that holds it (links to it followed) and the name in it. A
// folder that cannot be opened falls back to the path as written.
std::string name_key(const stdfs::path& target) {
  const stdfs::path folder = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
  const std::string name = target.filename().native();
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (fd.valid() && ::fstat(fd.get(), &st) == 0) {
    return hex_key('n', static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   name_hash(name));
  }
  return hex_key('p', 0, name_hash(target.native()));
}

// The key of the file the name stands for now (links followed), when there is one.
std::optional<std::string> file_key(const stdfs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;
  return hex_key('f', static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}

bool still_named_in(const OpenFolder& folder, const std::string& name, int fd) {
  struct stat named {}, open {};
  return ::fstatat(folder.fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Waits for the lock of the lock file `name` in `folder` and takes it; an invalid descriptor
// with `error` clear when `stop` fires first.
UniqueFd lock_file(const OpenFolder& folder, const std::string& name, const std::stop_token& stop,
                   std::error_code& error) {
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    UniqueFd fd(::openat(folder.fd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      error = errno_code();
      return {};
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      error = errno_code();
      return {};
    }
    if (!S_ISREG(st.st_mode)) {
      error = std::make_error_code(std::errc::invalid_argument);
      return {};
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        error = errno_code();
        return {};
      }
      if (stop.stop_requested()) return {};
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // A holder that let go removed the name: the lock of the removed file is no lock, the one
    // made anew is.
    if (still_named_in(folder, name, fd.get())) return fd;
  }
}

constexpr int kIdentityTries = 8;

}  // namespace

stdfs::path default_lock_folder() {
  return stdfs::path("/tmp") / ("corvane-" + std::to_string(::geteuid()));
}

std::optional<OpenFolder> open_lock_folder(const stdfs::path& path, std::error_code& error) {
  error.clear();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = errno_code();
    return std::nullopt;
  }
  // Another user may have made it first in a shared /tmp: only a folder of the user's own that
  // no one else may write keeps locks no one else can take or remove.
  std::optional<OpenFolder> folder = OpenFolder::open(path, error, /*follow_link=*/false);
  if (!folder) return std::nullopt;
  struct stat st {};
  if (::fstat(folder->fd(), &st) != 0) {
    error = errno_code();
    return std::nullopt;
  }
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    error = std::make_error_code(std::errc::permission_denied);
    return std::nullopt;
  }
  return folder;
}

FileTurn::~FileTurn() {
  // Each lock file goes before its lock, so nobody takes the lock of a file on its way out
  // unseen; the file's lock first, as it was taken last.
  while (!locks_.empty()) drop_file_lock();
}

void FileTurn::drop_file_lock() {
  LockFile& last = locks_.back();
  if (folder_ && last.fd.valid() && still_named_in(*folder_, last.name, last.fd.get())) {
    ::unlinkat(folder_->fd(), last.name.c_str(), 0);
  }
  locks_.pop_back();
}

std::vector<std::string> FileTurn::lock_names() const {
  std::vector<std::string> names;
  for (const LockFile& lock : locks_) names.push_back(lock.name);
  return names;
}

bool FileTurn::lock_across(const std::string& key, const std::stop_token& stop, std::error_code& error) {
  if (!folder_ || error) return true;
  std::string name = key + ".lock";
  UniqueFd fd = lock_file(*folder_, name, stop, error);
  if (!fd.valid()) return static_cast<bool>(error);
  locks_.push_back({std::move(name), std::move(fd)});
  return true;
}

std::optional<FileTurn> take_file_turn(const stdfs::path& lock_folder, exec::KeyedLocks& in_process,
                                       const stdfs::path& target, std::stop_token stop, std::error_code& error) {
  error.clear();
  FileTurn turn;
  const std::string by_name = name_key(target);
  std::optional<exec::KeyedLocks::Held> name_turn = in_process.acquire(by_name, stop);
  if (!name_turn) return std::nullopt;
  turn.name_turn_.emplace(std::move(*name_turn));
  turn.folder_ = open_lock_folder(lock_folder, error);
  if (!turn.lock_across(by_name, stop, error)) return std::nullopt;
  const std::size_t name_locks = turn.locks_.size();

  // Under the name's turn only a holder of another name of the same file can replace it: take
  // the file's turn, then make sure the name still stands for that file.
  for (int tries = 0; tries < kIdentityTries; ++tries) {
    const std::optional<std::string> by_file = file_key(target);
    if (!by_file) break;
    std::optional<exec::KeyedLocks::Held> file_turn = in_process.acquire(*by_file, stop);
    if (!file_turn) return std::nullopt;
    turn.file_turn_.emplace(std::move(*file_turn));
    if (!turn.lock_across(*by_file, stop, error)) return std::nullopt;
    if (file_key(target) == by_file) break;
    while (turn.locks_.size() > name_locks) turn.drop_file_lock();
    turn.file_turn_.reset();
  }
  return turn;
}

}  // namespace infra::fs
