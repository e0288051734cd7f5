#include "feature/workflow/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "infra/codec/paths.h"
#include "infra/safe_id.h"

namespace feature::workflow {

namespace fs = std::filesystem;

fs::path run_dir(const fs::path& runs_dir, std::string_view run_id) {
  return runs_dir / fs::path(std::string(run_id));
}

infra::Status check_run_id(std::string_view run_id) {
  return infra::validate_id_segment("run", run_id);
}

std::string os_error_text(const std::error_code& error) { return error.message(); }

std::string os_error_text(int errno_value) {
  return std::error_code(errno_value, std::generic_category()).message();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

std::error_code UniqueFd::close() {
  if (fd_ < 0) return {};
  int fd = release();
  if (::close(fd) != 0 && errno != EINTR) return {errno, std::generic_category()};
  return {};
}

UniqueFd open_file(const fs::path& path, int flags, std::error_code& error) {
  int fd = infra::codec::open_path(path, flags, 0666);
  if (fd < 0) {
    error.assign(errno, std::generic_category());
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
      return {errno, std::generic_category()};
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code write_file(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  UniqueFd fd = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, error);
  if (error) return error;
  if (auto e = write_all(fd.get(), bytes)) return e;
  return fd.close();
}

std::error_code append_to_file(const fs::path& path, std::string_view bytes, bool& open_failed) {
  std::error_code error;
  UniqueFd fd = open_file(path, O_WRONLY | O_CREAT | O_APPEND, error);
  open_failed = static_cast<bool>(error);
  if (error) return error;
  if (auto e = write_all(fd.get(), bytes)) return e;
  return fd.close();
}

std::error_code replace_file(const fs::path& temp, const fs::path& target, std::string_view bytes,
                             bool& at_rename) {
  at_rename = false;
  std::error_code error;
  UniqueFd fd = open_file(temp, O_WRONLY | O_CREAT | O_TRUNC, error);
  if (error) return error;
  if (auto e = write_all(fd.get(), bytes)) return e;
  // Without the flush a power cut after the rename can leave an empty target.
  if (::fsync(fd.get()) != 0) return {errno, std::generic_category()};
  if (auto e = fd.close()) return e;
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    at_rename = true;
    return {errno, std::generic_category()};
  }
  return {};
}

std::optional<std::string> read_regular_file(const fs::path& path, std::error_code& error,
                                             std::size_t limit) {
  UniqueFd fd = open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
  if (error) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error.assign(errno, std::generic_category());
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) {
    error.assign(EISDIR, std::generic_category());
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error.assign(ENODEV, std::generic_category());
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    error.assign(EFBIG, std::generic_category());
    return std::nullopt;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error.assign(errno, std::generic_category());
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) {
      error.assign(EFBIG, std::generic_category());
      return std::nullopt;
    }
  }
  return out;
}

infra::Status remove_run_folder(const fs::path& folder) {
  auto failure = [&](const std::error_code& e) {
    return infra::AppError::storage("failed to delete run folder " + infra::codec::path_text(folder) + ": " +
                                    os_error_text(e));
  };
  std::error_code error;
  fs::file_status status = fs::symlink_status(folder, error);
  if (status.type() == fs::file_type::not_found) return infra::ok_status();
  if (error) return failure(error);
  if (status.type() == fs::file_type::symlink) {
    if (::unlink(folder.c_str()) != 0 && errno != ENOENT) return failure({errno, std::generic_category()});
    return infra::ok_status();
  }
  if (status.type() != fs::file_type::directory) {
    return failure({ENOTDIR, std::generic_category()});
  }
  // remove_all works on the links themselves, never on what they point to.
  fs::remove_all(folder, error);
  if (error) return failure(error);
  return infra::ok_status();
}

}  // namespace feature::workflow
