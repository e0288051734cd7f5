#include "feature/workflow/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "infra/codec/paths.h"
#include "infra/fs/file_io.h"
#include "infra/safe_id.h"

namespace feature::workflow {

namespace fs = std::filesystem;

// Passes over a run folder that entries vanish from while it is removed, before giving up.
constexpr int kRemovePasses = 8;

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

std::optional<std::string> read_regular_file(const fs::path& path, std::error_code& error,
                                             std::size_t limit) {
  std::optional<std::string> text = infra::fs::read_file(
      path, error, {.follow_links = false, .regular_only = true, .max_bytes = limit});
  if (error == infra::fs::kNotRegularFile) error.assign(ENODEV, std::generic_category());
  if (error == infra::fs::kFileTooLarge) error.assign(EFBIG, std::generic_category());
  return text;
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
  // remove_all works on the links themselves, never on what they point to. An entry another
  // caller removed meanwhile fails a pass; the next pass goes on with what is left.
  for (int pass = 1;; ++pass) {
    error.clear();
    fs::remove_all(folder, error);
    if (!error) return infra::ok_status();
    if (error != std::errc::no_such_file_or_directory || pass == kRemovePasses) return failure(error);
  }
}

}  // namespace feature::workflow
