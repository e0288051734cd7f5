#include "feature/skills/folder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "infra/codec/paths.h"
#include "infra/fs/file_io.h"
#include "infra/codec/unicode.h"

namespace feature::skills {
namespace {

using infra::fs::UniqueFd;

std::string os_description(int err) { return std::generic_category().message(err); }

infra::AppError os_error(int err) { return infra::AppError::internal(os_description(err)); }

// Errors that mean "there is no such folder or file here", not "it cannot be read".
bool means_absent(int err) { return err == ENOENT || err == ENOTDIR; }

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

// Reads the entries of an open folder straight from the kernel: no stat of the folder, and
// one stat per entry only for links and entries without a kind.
std::vector<FolderEntry> read_entries(const UniqueFd& dir) {
  std::vector<FolderEntry> entries;
  alignas(8) char buffer[32768];
  for (;;) {
    ssize_t n = getdents64(dir.get(), buffer, sizeof buffer);
    // An entry that fails to read ends the listing there; what was read is kept.
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      EntryKind kind;
      switch (entry->d_type) {
        case DT_REG:
          kind = EntryKind::File;
          break;
        case DT_DIR:
          kind = EntryKind::Folder;
          break;
        case DT_LNK:
        case DT_UNKNOWN: {
          struct stat st;
          kind = fstatat(dir.get(), entry->d_name, &st, 0) == 0 ? kind_of_mode(st.st_mode)
                                                                : EntryKind::Other;
          break;
        }
        default:
          kind = EntryKind::Other;
          break;
      }
      entries.push_back({std::string(name), kind});
    }
  }
  return entries;
}

UniqueFd open_folder(const std::filesystem::path& folder, int& err) {
  std::error_code error;
  UniqueFd fd = infra::fs::open_file(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK, error);
  err = error.value();
  return fd;
}

}  // namespace

infra::Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  int err = 0;
  UniqueFd dir = open_folder(folder, err);
  if (!dir.valid()) return os_error(err);
  return read_entries(dir);
}

infra::Result<std::optional<std::vector<FolderEntry>>> list_folder_if_present(
    const std::filesystem::path& folder) {
  int err = 0;
  UniqueFd dir = open_folder(folder, err);
  if (!dir.valid()) {
    // Only a path that exists as a folder but cannot be listed is a failure.
    if (means_absent(err) || !is_folder(folder)) return std::optional<std::vector<FolderEntry>>();
    return os_error(err);
  }
  return std::optional<std::vector<FolderEntry>>(read_entries(dir));
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

infra::Result<std::string> read_text_file(const std::filesystem::path& path) {
  return infra::fs::read_utf8_file(path);
}

OptionalRead read_text_file_if_present(const std::filesystem::path& path) {
  std::error_code error;
  std::optional<std::string> bytes =
      infra::fs::read_file(path, error, {.regular_only = true});
  if (!bytes) {
    if (error == infra::fs::kNotRegularFile || error == std::errc::is_a_directory) return {};
    // Only a path that exists as a regular file but cannot be opened is a failed read.
    struct stat st;
    if (means_absent(error.value()) || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return {};
    }
    return {true, os_error(error.value())};
  }
  if (!infra::codec::is_valid_utf8(*bytes)) {
    return {true, infra::AppError::internal("stream did not contain valid UTF-8")};
  }
  return {true, std::move(*bytes)};
}

bool has_md_extension(std::string_view name) {
  auto extension = infra::codec::extension(name);
  return extension && *extension == "md";
}

std::optional<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace feature::skills
