#pragma once
// The run folder: the runs folder joined with a run id. Path rules and the small file
// primitives that the checkpoint, the action log, the artifacts and the trace reader share.
// Every call is a short blocking file operation; nothing here keeps state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "infra/result.h"

namespace feature::workflow {

// The runs folder joined with the run id, unchanged. Checks nothing.
std::filesystem::path run_dir(const std::filesystem::path& runs_dir, std::string_view run_id);

// The id rule for run ids (kind "run"). Every operation that touches a run folder calls it
// first, whatever the id's source: a run id read from a checkpoint reaches paths on resume.
infra::Status check_run_id(std::string_view run_id);

// The operating system's text for an error, as placed into messages.
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int errno_value);

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; returns the error of close(), if any.
  std::error_code close();

 private:
  int fd_ = -1;
};

// Opens `path` with the given flags (O_CLOEXEC added) and mode 0666 less the umask.
UniqueFd open_file(const std::filesystem::path& path, int flags, std::error_code& error);

// Writes all of `bytes`, retrying short writes and interrupts.
std::error_code write_all(int fd, std::string_view bytes);

// Creates or truncates `path` and writes `bytes`. The folder is not created.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// Appends `bytes` to `path` (created when missing, its folder never) with one write on a
// descriptor opened for appending, so an entry and its line feed land together at the end.
// `open_failed` tells the caller which step failed.
std::error_code append_to_file(const std::filesystem::path& path, std::string_view bytes,
                               bool& open_failed);

// Writes `bytes` to `temp` (created or truncated), flushes it to stable storage and renames it
// over `target`, so a reader (and a power cut) sees the old or the new content whole, never a
// part. On failure, `at_rename` tells whether the rename was the step that failed.
std::error_code replace_file(const std::filesystem::path& temp, const std::filesystem::path& target,
                             std::string_view bytes, bool& at_rename);

// The most a run-folder file is read whole; above it the file counts as unreadable.
inline constexpr std::size_t kReadLimitBytes = 64 * 1024 * 1024;

// Reads the regular file at `path` whole. Never follows a symbolic link at `path` (ELOOP) and
// never waits: a FIFO, device or socket is refused (ENODEV) without reading, so a planted
// special file can neither hang the caller nor feed it without end. A file above `limit`
// bytes, or one that grows past it while read, is refused with EFBIG.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::error_code& error,
                                             std::size_t limit = kReadLimitBytes);

// Removes the run folder at `folder` with everything in it, never following symbolic links: a
// link at `folder` is removed itself, links inside are removed, not traversed. Nothing there is
// fine. Anything that is not a folder or a link (a plain file) is refused and left in place.
// Errors: Storage "failed to delete run folder {path}: {error}".
infra::Status remove_run_folder(const std::filesystem::path& folder);

}  // namespace feature::workflow
