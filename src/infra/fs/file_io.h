#pragma once
// The file toolkit: opening, writing all of a buffer, replacing a file atomically and reading
// a whole file without ever blocking on a FIFO or a device. Blocking calls for work threads;
// nothing here keeps state. Errors are the operating system's codes, so each caller words its
// own message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "infra/codec/time.h"
#include "infra/fs/unique_fd.h"
#include "infra/result.h"

struct stat;

namespace infra::fs {

// Opens `path` with `flags` (O_CLOEXEC added, EINTR retried) and `mode` for a created file
// (less the umask). On failure the descriptor is invalid and `error` is set.
UniqueFd open_file(const std::filesystem::path& path, int flags, std::error_code& error,
                   unsigned mode = 0666);

// Writes all of `bytes`, retrying short writes and interrupts.
std::error_code write_all(int fd, std::string_view bytes);

// Creates or truncates `path` and writes `bytes`. The folder is not created. `follow_link`
// false: a link at `path` fails with ELOOP and is never written through.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes,
                           bool follow_link = true);

// Appends `bytes` with one write on a descriptor opened for appending (the file is created
// when missing, its folder never), so one entry lands whole at the end. `open_failed` tells
// which step failed.
std::error_code append_file(const std::filesystem::path& path, std::string_view bytes,
                            bool& open_failed);

// append_file for a log of lines, under an exclusive lock of the file. Bytes after the last
// line feed are a line whose write was cut short: when `keep_tail` says they are still a whole
// entry they get their line feed, else they are cut off, so the new line never runs into them.
// `follow_link` false: a link at `path` fails the open with ELOOP.
std::error_code append_line(const std::filesystem::path& path, std::string_view line,
                            const std::function<bool(std::string_view tail)>& keep_tail,
                            bool& open_failed, bool follow_link = true);

struct ReplaceOptions {
  // The temporary file, which must lie in the target's folder. Absent: a fresh name beside
  // the target, starting with "." and ending in ".tmp" (so no folder listing takes it for a
  // real entry), created exclusively, so concurrent writers never share one.
  std::optional<std::filesystem::path> temp;
  // Flush the file before the rename and the folder after it, so a power cut leaves the old
  // or the new content whole. Off for files nobody reads after a crash. A flush that fails
  // fails the write; after the rename the target holds the new content all the same.
  bool durable = true;
  // Mode of a new file (less the umask); a replaced regular file keeps its own mode.
  unsigned mode = 0666;
  // False: the file gets exactly `mode`, whatever stood at the target (a link, a file).
  bool keep_mode = true;
  // False: a link at the named temporary file fails the write with ELOOP instead of being
  // written through.
  bool temp_follows_link = true;
};

struct ReplaceOutcome {
  std::error_code error;   // empty on success
  bool at_rename = false;  // the rename was the step that failed
  explicit operator bool() const { return static_cast<bool>(error); }
};

// Writes `bytes` to a temporary file in the same folder and renames it over `target`: a reader
// sees the old or the new content, never a part. On a failure up to the rename the target is
// untouched; a generated temporary file is removed, a named one is left as the failed step
// left it.
ReplaceOutcome replace_file(const std::filesystem::path& target, std::string_view bytes,
                            const ReplaceOptions& options = {});

// Writes `bytes` as the whole content of the file at `target` (not followed when it is a
// link: resolve links first), creating it when missing (mode 0666 less the umask). An existing
// file stays the same file: its owner, group, mode and other hard links are kept. Where that
// allows, the content goes to a temporary file beside the target, flushed and renamed over it,
// so a reader or a crash sees the old or the new content whole. Where it does not (a folder
// that takes no new file, a file with other hard links, an owner or group that a new file
// cannot be given) the file is written over in place and flushed: a failure or a crash may
// leave part of the new content. The temporary file is a fresh hidden name of the writer's
// own, created exclusively, so nothing another writer or anyone else put beside the target
// stands in its way; a file left at ".<name>.tmp" by a writer of old that died goes with the
// next write. Writers in place take turns on the file's lock (a lock that anything else holds
// for more than 10 s fails the write with EBUSY).
std::error_code replace_content(const std::filesystem::path& target, std::string_view bytes);

// Whether the name `path` (not followed if a link) still stands for the file open at `fd`.
bool still_named(const std::filesystem::path& path, int fd);

// The reads' own failures, apart from the operating system's codes.
enum class ReadError { not_regular_file = 1, file_too_large, outside_folder };
const std::error_category& read_category();
inline std::error_code make_error_code(ReadError e) { return {static_cast<int>(e), read_category()}; }

// Not a regular file, with ReadOptions::regular_only ("not a regular file").
inline const std::error_code kNotRegularFile = make_error_code(ReadError::not_regular_file);
// Larger than ReadOptions::max_bytes ("file too large"; read_error_text names the bound).
inline const std::error_code kFileTooLarge = make_error_code(ReadError::file_too_large);
// Reached through a link that leads out of the folder being read.
inline const std::error_code kOutsideFolder = make_error_code(ReadError::outside_folder);

// Whether a failed open, stat or read means that what stood at the name when it was listed or
// looked at has gone since: removed or renamed (ENOENT), or no folder any more where one was
// listed or lay on the way (ENOTDIR: a folder replaced by a link or a file). A walk or a lookup
// takes such an entry as one that is not there, as it would have a moment later, and goes on.
bool is_gone(const std::error_code& error);

// The text of a read's failure: "file is larger than N MiB" for kFileTooLarge with the bound
// `max_bytes`, else the error's own message.
std::string read_error_text(const std::error_code& error, std::size_t max_bytes);

struct ReadOptions {
  bool follow_links = true;   // false: a symbolic link at the path fails with ELOOP
  bool regular_only = false;  // anything but a regular file fails with kNotRegularFile
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

// Reads the whole file. The open never blocks (a FIFO without a writer reads as empty, one
// with a writer fails with EAGAIN instead of waiting); a folder fails with EISDIR.
std::optional<std::string> read_file(const std::filesystem::path& path, std::error_code& error,
                                     const ReadOptions& options = {});

// read_file on a descriptor already open (follow_links plays no part); the descriptor stays
// open.
std::optional<std::string> read_descriptor(int fd, std::error_code& error,
                                           const ReadOptions& options = {});

// read_file, then the check that the bytes are UTF-8. Fails with Internal carrying the
// system's error text or "stream did not contain valid UTF-8"; callers add the path.
Result<std::string> read_utf8_file(const std::filesystem::path& path,
                                   const ReadOptions& options = {});

// What tells one version of a file from another: a file created, replaced, rewritten or
// touched differs from what stood there before in at least one of these.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what a stat describes.
FileStamp stamp_of(const struct ::stat& st);

// The stamp of the regular file at `path` (links followed); none for anything else or nothing.
std::optional<FileStamp> regular_file_stamp(const std::filesystem::path& path);


}  // namespace infra::fs
