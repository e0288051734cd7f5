#include "infra/fs/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// One name of the folder itself: no separator, no NUL, not empty.
bool one_name(const std::string& text) {
  return !text.empty() && text.find('/') == std::string::npos && text.find('\0') == std::string::npos;
}

}  // namespace

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path, std::error_code& error,
                                           bool follow_link) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | (follow_link ? 0 : O_NOFOLLOW);
  UniqueFd fd = open_file(path, flags, error);
  if (!fd.valid()) return std::nullopt;
  return OpenFolder(std::move(fd));
}

std::optional<OpenFolder> OpenFolder::open_sub(std::string_view name, std::error_code& error) const {
  const std::string text(name);
  if (!one_name(text)) {
    error = {ENOENT, std::generic_category()};
    return std::nullopt;
  }
  int fd;
  do {
    fd = ::openat(fd_.get(), text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A link where a folder was looked for is "not a folder", whatever the kernel calls it.
    error = {errno == ELOOP ? ENOTDIR : errno, std::generic_category()};
    return std::nullopt;
  }
  error.clear();
  return OpenFolder(UniqueFd(fd));
}

bool OpenFolder::holds_file(std::string_view name) const {
  const std::string text(name);
  struct stat st;
  if (!one_name(text)) return false;
  return ::fstatat(fd_.get(), text.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
}

std::optional<Listing> OpenFolder::list(std::error_code& error, const ListOptions& options) const {
  // From the start again when it was listed before (a fresh descriptor starts there).
  if (listed_ && ::lseek(fd_.get(), 0, SEEK_SET) < 0) {
    error = {errno, std::generic_category()};
    return std::nullopt;
  }
  listed_ = true;
  Listing listing;
  // Straight from the kernel: no stat of the folder itself, no directory stream to allocate.
  alignas(8) char buffer[32768];
  for (bool first = true;; first = false) {
    const ssize_t n = ::getdents64(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && first && errno != ENOENT) {
      error = {errno, std::generic_category()};
      return std::nullopt;
    }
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
      complete_entry(fd_.get(), entry, options);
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

std::optional<Listing> list_folder(const std::filesystem::path& folder, std::error_code& error,
                                   const ListOptions& options) {
  std::optional<OpenFolder> open = OpenFolder::open(folder, error, options.follow_link);
  if (!open) return std::nullopt;
  std::optional<Listing> listing = open->list(error, options);
  // A folder that fails at its first read still lists as empty, with the failure in `error`.
  if (!listing) {
    listing.emplace();
    listing->error = error;
  }
  error.clear();
  return listing;
}

bool FolderWalk::push(OpenFolder folder, std::error_code& error) {
  std::optional<Listing> listing = folder.list(error, options_);
  if (!listing) return false;
  // The outer folders' descriptors are given back once the walk is deep; leave() reopens them,
  // and tells them by what they are now.
  if (frames_.size() >= kHeldFolders) {
    Frame& outer = frames_[frames_.size() - kHeldFolders];
    struct stat st;
    if (::fstat(outer.folder.fd(), &st) == 0) {
      outer.device = st.st_dev;
      outer.inode = st.st_ino;
    } else {
      outer.next = outer.listing.entries.size();
      outer.listing.error = {errno, std::generic_category()};
    }
    outer.folder = OpenFolder();
  }
  frames_.push_back({std::move(folder), 0, 0, std::move(*listing), 0});
  return true;
}

bool FolderWalk::start(const std::filesystem::path& root, std::error_code& error) {
  frames_.clear();
  std::optional<OpenFolder> folder = OpenFolder::open(root, error, options_.follow_link);
  return folder && push(std::move(*folder), error);
}

bool FolderWalk::start(OpenFolder root, std::error_code& error) {
  frames_.clear();
  return push(std::move(root), error);
}

const FolderEntry* FolderWalk::next() {
  if (frames_.empty()) return nullptr;
  Frame& top = frames_.back();
  if (top.next >= top.listing.entries.size()) return nullptr;
  return &top.listing.entries[top.next++];
}

bool FolderWalk::enter(std::string_view name, std::error_code& error) {
  std::optional<OpenFolder> sub = frames_.back().folder.open_sub(name, error);
  return sub && push(std::move(*sub), error);
}

bool FolderWalk::leave() {
  if (frames_.size() <= 1) return false;
  Frame& parent = frames_[frames_.size() - 2];
  if (!parent.folder.valid()) {
    // The child's ".." is its parent now; it is walked on only while it is the folder listed.
    int fd;
    do {
      fd = ::openat(frames_.back().folder.fd(), "..", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    OpenFolder reopened = OpenFolder::adopt(UniqueFd(fd));
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == parent.device && st.st_ino == parent.inode) {
      parent.folder = std::move(reopened);
    } else {
      parent.next = parent.listing.entries.size();
      parent.listing.error = {ENOENT, std::generic_category()};
    }
  }
  frames_.pop_back();
  return true;
}

}  // namespace infra::fs
