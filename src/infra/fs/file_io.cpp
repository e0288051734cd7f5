#include "infra/fs/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/bound.h"

namespace infra::fs {
namespace {

namespace stdfs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

// A fresh hidden name beside `target`, created exclusively.
UniqueFd create_unique_temp(const stdfs::path& target, unsigned mode, stdfs::path& temp,
                            std::error_code& error) {
  static std::atomic<unsigned long> counter{0};
  // Short enough to stay within the name limit whenever the target name itself fits.
  const std::string base = target.filename().native().substr(0, 64);
  for (int attempt = 0;; ++attempt) {
    temp = target.parent_path() / ("." + base + "." + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter++) + ".tmp");
    UniqueFd fd = open_file(temp, O_WRONLY | O_CREAT | O_EXCL, error, mode);
    if (fd.valid() || error != std::errc::file_exists || attempt >= 100) return fd;
  }
}

// Flushes the folder of `target`, so a rename into it survives a power cut.
std::error_code sync_folder(const stdfs::path& target) {
  const stdfs::path parent = target.parent_path().empty() ? stdfs::path(".") : target.parent_path();
  std::error_code error;
  UniqueFd dir = open_file(parent, O_RDONLY | O_DIRECTORY, error);
  if (error) return error;
  if (::fsync(dir.get()) != 0) return last_error();
  return dir.close();
}

}  // namespace

UniqueFd open_file(const stdfs::path& path, int flags, std::error_code& error, unsigned mode) {
  // A NUL would cut the path short: such a path names no file.
  int fd = codec::open_path(path, flags, static_cast<int>(mode));
  if (fd < 0) {
    error = last_error();
    return UniqueFd();
  }
  error.clear();
  return UniqueFd(fd);
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code write_file(const stdfs::path& path, std::string_view bytes, bool follow_link) {
  std::error_code error;
  UniqueFd fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC | (follow_link ? 0 : O_NOFOLLOW), error);
  if (error) return error;
  if (auto e = write_all(fd.get(), bytes)) return e;
  return fd.close();
}

std::error_code append_file(const stdfs::path& path, std::string_view bytes, bool& open_failed) {
  std::error_code error;
  UniqueFd fd = open_file(path, O_WRONLY | O_CREAT | O_APPEND, error);
  open_failed = static_cast<bool>(error);
  if (error) return error;
  if (auto e = write_all(fd.get(), bytes)) return e;
  return fd.close();
}

namespace {

// The bytes after the last line feed of the file open at `fd`, read backwards in pieces; `start`
// is where they begin.
std::error_code read_tail(int fd, std::string& tail, off_t& start) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return last_error();
  start = st.st_size;
  char piece[4096];
  while (start > 0) {
    const off_t from = start > static_cast<off_t>(sizeof piece) ? start - static_cast<off_t>(sizeof piece) : 0;
    const std::size_t want = static_cast<std::size_t>(start - from);
    ssize_t got = ::pread(fd, piece, want, from);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return last_error();
    if (static_cast<std::size_t>(got) != want) return std::make_error_code(std::errc::io_error);
    const void* feed = ::memrchr(piece, '\n', want);
    const std::size_t after = feed ? static_cast<const char*>(feed) - piece + 1 : 0;
    tail.insert(0, piece + after, want - after);
    start = from + static_cast<off_t>(after);
    if (feed) break;
  }
  return {};
}

}  // namespace

std::error_code append_line(const stdfs::path& path, std::string_view line,
                            const std::function<bool(std::string_view tail)>& keep_tail,
                            bool& open_failed, bool follow_link) {
  std::error_code error;
  UniqueFd fd = open_file(path, O_RDWR | O_CREAT | O_APPEND | (follow_link ? 0 : O_NOFOLLOW), error);
  open_failed = static_cast<bool>(error);
  if (error) return error;
  // Writers of one log take turns, so none cuts a line that another has just appended.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return last_error();
  }
  std::string tail;
  off_t tail_start = 0;
  if (auto e = read_tail(fd.get(), tail, tail_start)) return e;
  if (!tail.empty()) {
    if (keep_tail(tail)) {
      if (auto e = write_all(fd.get(), "\n")) return e;
    } else if (::ftruncate(fd.get(), tail_start) != 0) {
      return last_error();
    }
  }
  if (auto e = write_all(fd.get(), line)) return e;
  return fd.close();
}

ReplaceOutcome replace_file(const stdfs::path& target, std::string_view bytes,
                            const ReplaceOptions& options) {
  ReplaceOutcome outcome;
  stdfs::path temp;
  UniqueFd fd;
  if (options.temp) {
    temp = *options.temp;
    fd = open_file(temp, O_WRONLY | O_CREAT | O_TRUNC | (options.temp_follows_link ? 0 : O_NOFOLLOW),
                   outcome.error, options.mode);
  } else {
    fd = create_unique_temp(target, options.mode, temp, outcome.error);
  }
  if (outcome.error) return outcome;

  // A replaced file keeps its permissions, as an in-place write would.
  struct stat existing;
  if (!options.keep_mode) {
    if (::fchmod(fd.get(), options.mode & 07777) != 0) outcome.error = last_error();
  } else if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
             ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    outcome.error = last_error();
  }
  if (!outcome.error) outcome.error = write_all(fd.get(), bytes);
  // Without the flush a power cut after the rename can leave an empty target.
  if (!outcome.error && options.durable && ::fsync(fd.get()) != 0) outcome.error = last_error();
  if (auto e = fd.close(); e && !outcome.error) outcome.error = e;
  if (!outcome.error && ::rename(temp.c_str(), target.c_str()) != 0) {
    outcome.error = last_error();
    outcome.at_rename = true;
  }
  if (outcome.error) {
    // A named temporary file stays for the caller to look at; a generated one goes.
    if (!options.temp) ::unlink(temp.c_str());
    return outcome;
  }
  if (options.durable) outcome.error = sync_folder(target);
  return outcome;
}

namespace {

// The one temporary name per target that replace_content used before it wrote through fresh
// names: a file that a writer left there when it died still goes.
stdfs::path content_temp(const stdfs::path& target) {
  return target.parent_path() / ("." + target.filename().native().substr(0, 200) + ".tmp");
}

// Takes the exclusive lock of the file open at `fd`. The writers of one file hold it for a
// write's length; a holder that keeps it past kLockWait is none of them, and the write fails
// rather than wait on it for ever.
std::error_code lock_file(int fd) {
  constexpr auto kLockWait = std::chrono::seconds(10);
  const auto until = std::chrono::steady_clock::now() + kLockWait;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return last_error();
    if (std::chrono::steady_clock::now() >= until) return std::make_error_code(std::errc::device_or_resource_busy);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

// Removes the temporary file at `temp` when a writer that died left it; leaves one in use. A
// file that cannot be removed stays for the next write that goes through it.
void remove_left_temp(const stdfs::path& temp) {
  std::error_code error;
  UniqueFd found = open_file(temp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
  if (!found.valid()) return;
  if (::flock(found.get(), LOCK_EX | LOCK_NB) == 0 && still_named(temp, found.get())) {
    ::unlink(temp.c_str());
  }
}

// Writes `bytes` over the content of the regular file at `target`, then cuts what is left of
// the old content; under the file's lock, so two such writers take turns.
std::error_code rewrite_in_place(const stdfs::path& target, std::string_view bytes) {
  std::error_code error;
  UniqueFd fd = open_file(target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK, error);
  if (error) return error;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if ((error = lock_file(fd.get()))) return error;
  // Over the old bytes first: the file is never empty while the new content goes in.
  if ((error = write_all(fd.get(), bytes))) return error;
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return fd.close();
}

bool refuses_new_files(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

}  // namespace

bool still_named(const stdfs::path& path, int fd) {
  struct stat named {}, open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

std::error_code replace_content(const stdfs::path& target, std::string_view bytes) {
  if (codec::holds_nul(target.native())) return std::make_error_code(std::errc::invalid_argument);
  struct stat existing {};
  bool regular = false;
  if (::lstat(target.c_str(), &existing) == 0) {
    regular = S_ISREG(existing.st_mode);
  } else if (errno != ENOENT) {
    return last_error();
  }
  remove_left_temp(content_temp(target));
  // A new file would leave the file's other names with the old content.
  if (regular && existing.st_nlink > 1) return rewrite_in_place(target, bytes);
  // A fresh name of this writer's own, which nothing else holds: not another writer, not a
  // file or folder that someone put at a name known beforehand.
  std::error_code error;
  stdfs::path temp;
  UniqueFd fd = create_unique_temp(target, 0666, temp, error);
  if (error) {
    if (regular && refuses_new_files(error)) return rewrite_in_place(target, bytes);
    return error;
  }
  const auto discard = [&](std::error_code e) {
    ::unlink(temp.c_str());
    return e;
  };
  if (regular) {
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0) return discard(last_error());
    // The file keeps its owner and group (root writing a user's file, a folder that hands its
    // group down); where they cannot be given to a new file, it is written in place.
    if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
        ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) {
      ::unlink(temp.c_str());
      return rewrite_in_place(target, bytes);
    }
    if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) return discard(last_error());
  }
  if ((error = write_all(fd.get(), bytes))) return discard(error);
  if (::fsync(fd.get()) != 0) return discard(last_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return discard(last_error());
  if ((error = sync_folder(target))) return error;
  return fd.close();
}

std::optional<std::string> read_file(const stdfs::path& path, std::error_code& error,
                                     const ReadOptions& options) {
  int flags = O_RDONLY | O_NONBLOCK | (options.follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd = open_file(path, flags, error);
  if (error) return std::nullopt;
  return read_descriptor(fd.get(), error, options);
}

std::optional<std::string> read_descriptor(int fd, std::error_code& error, const ReadOptions& options) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = last_error();
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    error = std::make_error_code(std::errc::is_a_directory);
    return std::nullopt;
  }
  const bool regular = S_ISREG(st.st_mode);
  if (options.regular_only && !regular) {
    error = kNotRegularFile;
    return std::nullopt;
  }
  const std::size_t expected = regular && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  if (expected > options.max_bytes) {
    error = kFileTooLarge;
    return std::nullopt;
  }
  std::string text;
  // A regular file is read in one call when its size holds: one byte past the size seen tells
  // its end apart from a file that grew meanwhile.
  std::size_t chunk = expected > 0 ? expected + 1 : 4096;
  for (;;) {
    if (text.size() > options.max_bytes) {
      error = kFileTooLarge;
      return std::nullopt;
    }
    const std::size_t used = text.size();
    // One byte past the bound is enough to tell that the file is larger.
    if (options.max_bytes - used < chunk) chunk = options.max_bytes - used + 1;
    text.resize(used + chunk);
    ssize_t n = ::read(fd, text.data() + used, chunk);
    if (n < 0) {
      text.resize(used);
      if (errno == EINTR) continue;
      error = last_error();
      return std::nullopt;
    }
    text.resize(used + static_cast<std::size_t>(n));
    if (n == 0) break;
    if (static_cast<std::size_t>(n) < chunk && expected > 0 && text.size() >= expected) break;
    chunk = text.size() < 65536 ? 65536 : text.size();
  }
  if (text.size() > options.max_bytes) {
    error = kFileTooLarge;
    return std::nullopt;
  }
  error.clear();
  return text;
}

namespace {

class ReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "read"; }
  std::string message(int value) const override {
    switch (static_cast<ReadError>(value)) {
      case ReadError::not_regular_file: return "not a regular file";
      case ReadError::file_too_large: return "file too large";
      case ReadError::outside_folder: return "leads outside the folder being read";
    }
    return "read failed";
  }
};

}  // namespace

const std::error_category& read_category() {
  static const ReadCategory category;
  return category;
}

bool is_gone(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

std::string read_error_text(const std::error_code& error, std::size_t max_bytes) {
  if (error == kFileTooLarge) return larger_than_message("file", max_bytes);
  return error.message();
}

Result<std::string> read_utf8_file(const stdfs::path& path, const ReadOptions& options) {
  std::error_code error;
  std::optional<std::string> text = read_file(path, error, options);
  if (!text) return AppError::internal(error.message());
  if (!codec::is_valid_utf8(*text)) return AppError::internal("stream did not contain valid UTF-8");
  return std::move(*text);
}

std::optional<FileStamp> regular_file_stamp(const stdfs::path& path) {
  struct stat st;
  if (codec::holds_nul(path.native()) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return stamp_of(st);
}

FileStamp stamp_of(const struct ::stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace infra::fs
