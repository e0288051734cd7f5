#include "infra/fs/path_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "infra/fs/file_io.h"

namespace infra::fs {
namespace {

std::error_code errno_code() { return {errno, std::generic_category()}; }

std::filesystem::path lock_file_of(const std::filesystem::path& target) {
  return target.parent_path() / ("." + target.filename().native() + ".lock");
}

}  // namespace

PathLock::~PathLock() {
  // Removed before the lock goes, so nobody takes the lock of a file on its way out unseen.
  if (fd_.valid() && still_named(path_, fd_.get())) ::unlink(path_.c_str());
}

std::optional<PathLock> lock_path(const std::filesystem::path& target, std::stop_token stop,
                                  std::error_code& error) {
  error.clear();
  const std::filesystem::path path = lock_file_of(target);
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      error = errno_code();
      return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
      error = errno_code();
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      error = std::make_error_code(std::errc::invalid_argument);
      return std::nullopt;
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        error = errno_code();
        return std::nullopt;
      }
      if (stop.stop_requested()) return std::nullopt;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    // A holder that let go removed the name: the lock of the removed file is no lock, the one
    // made anew is.
    if (still_named(path, fd.get())) return PathLock(path, std::move(fd));
  }
}

}  // namespace infra::fs
