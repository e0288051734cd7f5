/*
 * Opens files and folders named relative to an already open folder, and hands back a descriptor
 * only after checking the opened object's type and, unless a plain name opened directly, its
 * place. The text readers go through read_inside to open_inside, which shares open_checked with
 * open_folder_inside. The two functions that take only a path to a folder set its Reach first;
 * within_reach consults it whenever a link may be followed, and sub-folders inherit it. Decisions
 * rest on descriptors, not on a second lookup of the name.
 */
#include "infra/fs/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;

std::error_code os_error(int err) { return {err, std::generic_category()}; }

// Returns -1 with errno as openat left it, so a caller must take errno before making another
// system call. A signal that interrupts the open only causes a retry.
int open_at(int dir, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dir, path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Reading this link gives the object's path; opening it reopens the object itself. It must be
// opened without O_NOFOLLOW, since the entry is itself a link.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// One name of the folder itself: opened relative to its descriptor, it cannot lie elsewhere.
bool plain_name(const stdfs::path& relative) {
  const std::string& text = relative.native();
  // "." and ".." hold no separator yet do not name an entry below the folder, so they take the
  // route that checks the real path.
  return text.find('/') == std::string::npos && text != "." && text != "..";
}

// Strictly below `folder`: the folder itself is not inside.
bool lies_inside(std::string_view real, std::string_view folder) {
  // The general test would look for a second "/" right after the root's own: "/etc" has 'e' there
  // and would be refused.
  if (folder == "/") return real.size() > 1 && real.front() == '/';
  // The separator test stops a shared prefix from counting: for folder "/a/b", "/a/b/c" has "/" at
  // index 4 and passes, while "/a/bcd" has 'c' there and fails.
  return real.size() > folder.size() + 1 && real.substr(0, folder.size()) == folder &&
         real[folder.size()] == '/';
}

// Detects a link anywhere on the way by comparing the real path with the one the names spell. With
// folder "/w" and relative "a/./b" the expected path is "/w/a/b"; if "a" links to "c", the real
// path is "/w/c/b" and the test fails.
bool stands_where_named(std::string_view real, std::string_view folder, const stdfs::path& relative) {
  std::string expected(folder);
  if (expected != "/") expected += '/';
  expected += relative.lexically_normal().native();
  return real == expected;
}

// What the caller asked for, checked on the opened descriptor's stat.
std::error_code kind_error(const struct stat& st, bool want_folder) {
  if (want_folder) return S_ISDIR(st.st_mode) ? std::error_code() : os_error(ENOTDIR);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  return S_ISREG(st.st_mode) ? std::error_code() : kNotRegularFile;
}

// Tries a plain name directly first; a possible link or a longer path goes through an O_PATH
// descriptor whose place is checked before anything is opened for reading. On success `st`
// describes the opened object and `error` is clear.
UniqueFd open_checked(const OpenFolder& folder, const stdfs::path& relative, bool want_folder,
                      Links links, std::error_code& error, struct stat& st) {
  const std::string& text = relative.native();
  // An absolute path would make openat ignore the folder's descriptor, and a NUL would cut the
  // name short at c_str(), opening something other than what was asked for.
  if (!folder.valid() || text.empty() || relative.is_absolute() || codec::holds_nul(text)) {
    error = os_error(ENOENT);
    return UniqueFd();
  }
  const int kind = want_folder ? O_DIRECTORY : 0;
  if (plain_name(relative)) {
    // O_NONBLOCK keeps a FIFO without a writer from hanging the open; kind_error then refuses it.
    int fd = open_at(folder.fd(), text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | kind);
    if (fd >= 0) {
      UniqueFd opened(fd);
      if (::fstat(fd, &st) != 0) {
        error = os_error(errno);
        return UniqueFd();
      }
      error = kind_error(st, want_folder);
      return error ? UniqueFd() : std::move(opened);
    }
    // ELOOP: a link at the name; ENOTDIR where a folder was asked for may be one too.
    const int err = errno;
    // O_DIRECTORY with O_NOFOLLOW reports a link as ENOTDIR, the same as a plain file. A plain
    // file sent on from here fails in kind_error with ENOTDIR again, provided it lies within
    // reach.
    const bool maybe_link = err == ELOOP || (want_folder && err == ENOTDIR);
    if (!maybe_link || links == Links::none) {
      error = os_error(err);
      return UniqueFd();
    }
  }
  // Opened as a path only, so nothing is opened for reading before it is checked.
  const int path_flags = O_PATH | (links == Links::none ? O_NOFOLLOW : 0);
  // O_NOFOLLOW governs just the last name. Links in earlier names are still followed here, which
  // is why the place is checked below even for Links::none.
  UniqueFd path_fd(open_at(folder.fd(), text.c_str(), path_flags));
  if (!path_fd.valid()) {
    error = os_error(errno);
    return UniqueFd();
  }
  if (::fstat(path_fd.get(), &st) != 0) {
    error = os_error(errno);
    return UniqueFd();
  }
  // With O_PATH and O_NOFOLLOW the open succeeds on the link itself instead of failing with ELOOP,
  // so the link has to be recognised by its mode.
  if (S_ISLNK(st.st_mode)) {
    error = os_error(want_folder ? ENOTDIR : ELOOP);
    return UniqueFd();
  }
  bool placed = false;
  if (links == Links::inside) {
    placed = within_reach(folder, path_fd.get());
  } else {
    const std::optional<std::string> real = descriptor_path(path_fd.get());
    const std::optional<std::string> base = descriptor_path(folder.fd());
    placed = real && base && stands_where_named(*real, *base, relative);
  }
  if (!placed) {
    error = kOutsideFolder;
    return UniqueFd();
  }
  // Comes after the place check, so whatever lies out of reach gives kOutsideFolder, whatever its
  // type.
  if ((error = kind_error(st, want_folder))) return UniqueFd();
  // The descriptor's own entry in /proc leads to the very file that was checked.
  UniqueFd fd(open_at(AT_FDCWD, proc_path(path_fd.get()).c_str(), O_RDONLY | O_NONBLOCK | kind));
  if (!fd.valid()) {
    error = os_error(errno);
    return UniqueFd();
  }
  error.clear();
  return fd;
}

}  // namespace

std::optional<std::string> descriptor_path(int fd) {
  const std::string link = proc_path(fd);
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target without saying so. A result that fills the buffer may be cut:
    // 256 bytes in a buffer of 256 are read again with 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      // Not a path of the file system: a pipe, a socket, or a file no longer reachable.
      if (target.empty() || target.front() != '/') return std::nullopt;
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool lies_at_or_below(std::string_view real, std::string_view folder) {
  return real == folder || lies_inside(real, folder);
}

bool within_reach(const OpenFolder& folder, int fd) {
  const Reach& reach = folder.reach();
  if (reach.kind == Reach::Kind::anywhere) return true;
  const std::optional<std::string> real = descriptor_path(fd);
  if (!real) return false;
  // A root reach without a root path refuses everything.
  if (reach.kind == Reach::Kind::root) return reach.root && lies_inside(*real, *reach.root);
  // Asked anew on each call, so a folder renamed while open still matches what lies in it;
  // Kind::root compares with the path stored in the reach.
  const std::optional<std::string> base = descriptor_path(folder.fd());
  return base && lies_inside(*real, *base);
}

UniqueFd open_inside(const OpenFolder& folder, const stdfs::path& relative, std::error_code& error,
                     Links links, FileStamp* stamp) {
  struct stat st {};
  UniqueFd fd = open_checked(folder, relative, /*want_folder=*/false, links, error, st);
  // Taken from the stat made during the checks; on failure the caller's stamp is left untouched.
  if (fd.valid() && stamp != nullptr) *stamp = stamp_of(st);
  return fd;
}

std::optional<OpenFolder> open_folder_inside(const OpenFolder& folder, const stdfs::path& relative,
                                             std::error_code& error, Links links) {
  struct stat st {};
  UniqueFd fd = open_checked(folder, relative, /*want_folder=*/true, links, error, st);
  if (!fd.valid()) return std::nullopt;
  OpenFolder sub = OpenFolder::adopt(std::move(fd));
  // adopt() gives the default reach, the folder alone; without this copy, a link from the
  // sub-folder to a sibling under the same root would be refused.
  sub.set_reach(folder.reach());
  return sub;
}

std::optional<OpenFolder> open_bounding_folder(const stdfs::path& path, std::error_code& error) {
  std::optional<OpenFolder> folder = OpenFolder::open(path, error);
  if (!folder) return std::nullopt;
  // A folder whose place the kernel cannot tell keeps the narrowest reach, its own.
  if (std::optional<std::string> real = descriptor_path(folder->fd())) {
    folder->set_reach({Reach::Kind::root, std::make_shared<const std::string>(std::move(*real))});
  }
  return folder;
}

std::optional<OpenFolder> open_given_folder(const stdfs::path& path, std::error_code& error,
                                            const OpenFolder* bound) {
  std::optional<OpenFolder> folder = OpenFolder::open(path, error);
  if (!folder) return std::nullopt;
  Reach reach{Reach::Kind::anywhere, nullptr};
  if (bound != nullptr && bound->reach().kind == Reach::Kind::root && bound->reach().root) {
    const std::optional<std::string> real = descriptor_path(folder->fd());
    // With root "/w", both "/w" and "/w/a" take the bound's reach, while "/other" reaches
    // anywhere. A folder whose real path cannot be told gets the narrower choice.
    if (!real || lies_at_or_below(*real, *bound->reach().root)) reach = bound->reach();
  }
  folder->set_reach(std::move(reach));
  return folder;
}

std::optional<std::string> read_inside(const OpenFolder& folder, const stdfs::path& relative,
                                       std::error_code& error, const InsideOptions& options,
                                       FileStamp* stamp) {
  UniqueFd fd = open_inside(folder, relative, error, options.links, stamp);
  if (!fd.valid()) return std::nullopt;
  // The stamp is already filled in by now, so it may be set even when this read fails.
  return read_descriptor(fd.get(), error, {.regular_only = true, .max_bytes = options.max_bytes});
}

std::optional<std::string> read_inside(const stdfs::path& folder, const stdfs::path& relative,
                                       std::error_code& error, const InsideOptions& options,
                                       FileStamp* stamp) {
  std::optional<OpenFolder> open = OpenFolder::open(folder, error);
  if (!open) return std::nullopt;
  // `open` carries the default reach, so links may lead only to places below this folder, even if
  // it belongs to a larger workspace.
  return read_inside(*open, relative, error, options, stamp);
}

namespace {

// `max_bytes` serves the wording of the error alone; the limit was applied during the read.
Result<std::string> as_text(std::optional<std::string> bytes, const std::error_code& error,
                            std::size_t max_bytes) {
  if (!bytes) return AppError::internal(read_error_text(error, max_bytes));
  if (!codec::is_valid_utf8(*bytes)) return AppError::internal("stream did not contain valid UTF-8");
  return std::move(*bytes);
}

}  // namespace

Result<std::string> read_text_inside(const OpenFolder& folder, const stdfs::path& relative,
                                     const InsideOptions& options) {
  std::error_code error;
  std::optional<std::string> bytes = read_inside(folder, relative, error, options);
  return as_text(std::move(bytes), error, options.max_bytes);
}

Result<std::string> read_text_inside(const stdfs::path& folder, const stdfs::path& relative,
                                     const InsideOptions& options) {
  std::error_code error;
  std::optional<std::string> bytes = read_inside(folder, relative, error, options);
  return as_text(std::move(bytes), error, options.max_bytes);
}

stdfs::path holding_folder(const stdfs::path& path) {
  stdfs::path parent = path.parent_path();
  // parent_path() of "notes.txt" is empty, which names no folder to open; "a/notes.txt" gives "a".
  return parent.empty() ? stdfs::path(".") : parent;
}

}  // namespace infra::fs
