#include "infra/fs/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "infra/fs/file_io.h"

namespace infra::fs {
namespace {

EntryType type_of_listed(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::file;
    case DT_DIR: return EntryType::folder;
    case DT_LNK: return EntryType::link;
    case DT_UNKNOWN: return EntryType::unknown;
    default: return EntryType::other;
  }
}

EntryType type_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISLNK(mode)) return EntryType::link;
  return EntryType::other;
}

// Fills in what the options ask for beyond the listed type, with one stat at most.
void complete_entry(int dir, FolderEntry& entry, const ListOptions& options) {
  const bool follow = options.types == EntryTypes::followed &&
                      (entry.type == EntryType::link || entry.type == EntryType::unknown);
  const bool own = options.types != EntryTypes::listed && entry.type == EntryType::unknown;
  const bool size = options.sizes && entry.type != EntryType::folder;
  if (!follow && !own && !size) return;
  struct stat st;
  if (::fstatat(dir, entry.name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    entry.stat_error = {errno, std::generic_category()};
    // A stat spent on the size alone leaves the listed type standing.
    if (follow || own) entry.type = EntryType::unknown;
    return;
  }
  entry.type = type_of_mode(st.st_mode);
  if (size && entry.type != EntryType::folder) entry.size = static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::optional<Listing> list_folder(const std::filesystem::path& folder, std::error_code& error,
                                   const ListOptions& options) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | (options.follow_link ? 0 : O_NOFOLLOW);
  UniqueFd dir = open_file(folder, flags, error);
  if (!dir.valid()) return std::nullopt;
  Listing listing;
  // Straight from the kernel: no stat of the folder itself, no directory stream to allocate.
  alignas(8) char buffer[32768];
  for (;;) {
    const ssize_t n = ::getdents64(dir.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // A folder removed while it is read ends there, as its last entry would.
    if (n < 0 && errno != ENOENT) listing.error = {errno, std::generic_category()};
    if (n <= 0) break;
    for (ssize_t offset = 0; offset < n;) {
      const auto* raw = reinterpret_cast<const struct dirent64*>(buffer + offset);
      offset += raw->d_reclen;
      const std::string_view name(raw->d_name);
      if (name == "." || name == "..") continue;
      FolderEntry& entry = listing.entries.emplace_back();
      entry.name = name;
      entry.type = type_of_listed(raw->d_type);
      complete_entry(dir.get(), entry, options);
    }
  }
  if (options.sorted) {
    // std::string compares as unsigned bytes: the raw byte order of the names.
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  }
  error.clear();
  return listing;
}

}  // namespace infra::fs
