#include "infra/fs/write_inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "infra/codec/paths.h"
#include "infra/fs/file_io.h"
#include "infra/fs/inside.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;

std::error_code os_failure() { return {errno, std::generic_category()}; }

int open_at_retrying(int dir, const char* path, int flags, unsigned mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One name of a folder: no separator, no step up or in place, no NUL.
bool single_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         !codec::holds_nul(name);
}

// A fresh hidden name beside `name` in the folder open at `dir`, created exclusively and never
// through a link.
UniqueFd create_temp(int dir, std::string_view name, std::string& temp, std::error_code& error) {
  static std::atomic<unsigned long> counter{0};
  // Short enough to stay within the name limit whenever the target name itself fits.
  const std::string base(name.substr(0, 64));
  for (int attempt = 0;; ++attempt) {
    temp = "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    UniqueFd fd(open_at_retrying(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (fd.valid()) {
      error.clear();
      return fd;
    }
    error = os_failure();
    if (error != std::errc::file_exists || attempt >= 100) return UniqueFd();
  }
}

// The atomic write of `name` in the folder open at `dir`; `mode`, when given, is the mode the
// file it replaces had.
std::error_code write_beside(int dir, std::string_view name, std::string_view bytes,
                             std::optional<mode_t> mode) {
  std::error_code error;
  std::string temp;
  UniqueFd fd = create_temp(dir, name, temp, error);
  if (error) return error;
  if (mode && ::fchmod(fd.get(), *mode & 07777) != 0) error = os_failure();
  if (!error) error = write_all(fd.get(), bytes);
  // Without the flush a power cut after the rename can leave an empty file.
  if (!error && ::fsync(fd.get()) != 0) error = os_failure();
  if (auto e = fd.close(); e && !error) error = e;
  const std::string target(name);
  if (!error && ::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) error = os_failure();
  if (error) {
    ::unlinkat(dir, temp.c_str(), 0);
    return error;
  }
  if (::fsync(dir) != 0) return os_failure();
  return {};
}

// The folder that holds the file open at `file` (an O_PATH descriptor of a regular file), open,
// with the file's own name in it; none when the kernel cannot tell or the folder found at that
// path now is not the one that holds it.
std::optional<OpenFolder> holder_of(int file, std::string& name, std::error_code& error) {
  const std::optional<std::string> real = descriptor_path(file);
  if (!real) {
    error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::nullopt;
  }
  const stdfs::path path(*real);
  name = path.filename().native();
  std::optional<OpenFolder> holder = OpenFolder::open(path.parent_path(), error);
  if (!holder) return std::nullopt;
  // What the name stands for in the folder opened must be the file checked: a folder on the way
  // swapped meanwhile gives another one.
  struct stat named {}, checked {};
  if (::fstatat(holder->fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(file, &checked) != 0 ||
      named.st_dev != checked.st_dev || named.st_ino != checked.st_ino) {
    error = std::make_error_code(std::errc::resource_unavailable_try_again);
    return std::nullopt;
  }
  return holder;
}

}  // namespace

std::optional<OpenFolder> make_folder_inside(const OpenFolder& folder, const stdfs::path& relative,
                                             std::error_code& error) {
  std::optional<OpenFolder> current;
  for (const std::string_view name : codec::path_components(relative.native())) {
    if (name == ".") continue;
    if (!single_name(name)) {
      error = std::make_error_code(std::errc::invalid_argument);
      return std::nullopt;
    }
    const OpenFolder& parent = current ? *current : folder;
    const std::string step(name);
    std::optional<OpenFolder> next = open_folder_inside(parent, step, error);
    if (!next && error == std::errc::no_such_file_or_directory) {
      if (::mkdirat(parent.fd(), step.c_str(), 0777) != 0 && errno != EEXIST) {
        error = os_failure();
        return std::nullopt;
      }
      next = open_folder_inside(parent, step, error);
    }
    if (!next) return std::nullopt;
    current = std::move(next);
  }
  if (current) return current;
  // No name at all: the folder itself, opened anew.
  UniqueFd again(open_at_retrying(folder.fd(), ".", O_RDONLY | O_DIRECTORY));
  if (!again.valid()) {
    error = os_failure();
    return std::nullopt;
  }
  OpenFolder same = OpenFolder::adopt(std::move(again));
  same.set_reach(folder.reach());
  error.clear();
  return same;
}

std::error_code replace_inside(const OpenFolder& folder, std::string_view name, std::string_view bytes) {
  if (!folder.valid() || !single_name(name)) return std::make_error_code(std::errc::invalid_argument);
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(folder.fd(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return os_failure();
    return write_beside(folder.fd(), name, bytes, std::nullopt);
  }
  if (!S_ISLNK(st.st_mode)) {
    return write_beside(folder.fd(), name, bytes, S_ISREG(st.st_mode) ? std::optional<mode_t>(st.st_mode) : std::nullopt);
  }
  // A link: its target is written where it stands when it is a file the folder may reach.
  UniqueFd target(open_at_retrying(folder.fd(), entry.c_str(), O_PATH));
  struct stat target_st {};
  if (target.valid() && ::fstat(target.get(), &target_st) == 0 && S_ISREG(target_st.st_mode) &&
      within_reach(folder, target.get())) {
    std::error_code error;
    std::string target_name;
    std::optional<OpenFolder> holder = holder_of(target.get(), target_name, error);
    if (!holder) return error;
    return write_beside(holder->fd(), target_name, bytes, target_st.st_mode);
  }
  return write_beside(folder.fd(), name, bytes, std::nullopt);
}

bool remove_file_inside(const OpenFolder& folder, std::string_view name, std::error_code& error) {
  error.clear();
  if (!folder.valid() || !single_name(name)) return false;
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(folder.fd(), entry.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::unlinkat(folder.fd(), entry.c_str(), 0) != 0) {
    // Gone meanwhile: there was none to remove.
    if (errno == ENOENT) return false;
    error = os_failure();
    return false;
  }
  return true;
}

}  // namespace infra::fs
