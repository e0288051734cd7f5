#include "feature/skills/folder_scan.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "infra/codec/paths.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/codec/unicode.h"

namespace feature::skills {
namespace {

std::string os_description(int err) { return std::generic_category().message(err); }

infra::AppError os_error(int err) { return infra::AppError::internal(os_description(err)); }

// Errors that mean "there is no such folder or file here", not "it cannot be read".
bool means_absent(int err) { return err == ENOENT || err == ENOTDIR; }

// The listing with kinds after following links; only links and entries without a kind cost a
// stat. An entry that fails to read ends the listing there; what was read is kept.
std::optional<std::vector<FolderEntry>> read_folder(const std::filesystem::path& folder, int& err) {
  std::error_code error;
  auto listing = infra::fs::list_folder(folder, error, {.types = infra::fs::EntryTypes::followed});
  err = error.value();
  if (!listing) return std::nullopt;
  std::vector<FolderEntry> entries;
  entries.reserve(listing->entries.size());
  for (auto& entry : listing->entries) {
    const EntryKind kind = entry.type == infra::fs::EntryType::file     ? EntryKind::File
                           : entry.type == infra::fs::EntryType::folder ? EntryKind::Folder
                                                                        : EntryKind::Other;
    entries.push_back({std::move(entry.name), kind});
  }
  return entries;
}

}  // namespace

infra::Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder) {
  int err = 0;
  auto entries = read_folder(folder, err);
  if (!entries) return os_error(err);
  return std::move(*entries);
}

infra::Result<std::optional<std::vector<FolderEntry>>> list_folder_if_present(
    const std::filesystem::path& folder) {
  int err = 0;
  auto entries = read_folder(folder, err);
  if (!entries) {
    // Only a path that exists as a folder but cannot be listed is a failure.
    if (means_absent(err) || !is_folder(folder)) return std::optional<std::vector<FolderEntry>>();
    return os_error(err);
  }
  return entries;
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

}  // namespace feature::skills
