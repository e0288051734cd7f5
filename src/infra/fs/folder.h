#pragma once
// The folder lister: the entries of one folder, read through its descriptor. The kernel's entry
// type comes with the listing; a stat is spent only where the options ask for more, and then
// relative to the folder's descriptor. A walk goes down by descriptors too (FolderWalk): each
// sub-folder is opened relative to its parent's descriptor and never through a link, so a
// folder swapped for a link while the walk runs is not entered and no path is resolved twice.
// Blocking; for work threads. Errors are the operating system's codes, so each caller words its
// own message.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "infra/fs/unique_fd.h"

namespace infra::fs {

enum class EntryType : unsigned char { unknown, file, folder, link, other };

// What an entry's type means.
enum class EntryTypes : unsigned char {
  listed,    // the kernel's type: `unknown` where the file system gives none
  own,       // the entry itself: an unknown type is read without following links
  followed,  // what a link points at: links and unknown types are read through
};

struct ListOptions {
  // Whether the folder itself (a walk's start) may be reached through a symbolic link; false: a
  // link there fails with ENOTDIR.
  bool follow_link = true;
  EntryTypes types = EntryTypes::own;
  // Read every entry's own length (a link's, not its target's; one stat each, folders
  // excepted). The stat also gives the type, which then replaces the listed one.
  bool sizes = false;
  // In name byte order; else in the order the file system gives.
  bool sorted = false;
};

struct FolderEntry {
  std::string name;  // the name's bytes, as the file system holds them
  EntryType type = EntryType::unknown;
  std::uint64_t size = 0;       // with ListOptions::sizes; 0 for a folder
  std::error_code stat_error;   // set when a stat the options asked for failed: size 0, and the
                                // type unknown where the stat was to tell it
};

struct Listing {
  std::vector<FolderEntry> entries;
  // Set when reading the folder failed part way: `entries` holds the entries read before.
  std::error_code error;
};

// Where a link met while reading through a folder (inside.h) may lead.
struct Reach {
  enum class Kind : unsigned char {
    folder,    // inside the folder itself
    root,      // below `root`: a workspace's folders, bounded by the workspace root
    anywhere,  // wherever it leads: the user's own folders, used as given
  };
  Kind kind = Kind::folder;
  std::shared_ptr<const std::string> root;  // the real path, with Kind::root
};

// One folder, open for listing and for reads relative to it, with the reach of the links read
// through it (by default the folder itself). Move-only.
class OpenFolder {
 public:
  OpenFolder() = default;
  // Opens `path` as a folder; `follow_link`: whether `path` itself may be a link to one (a link
  // there fails with ENOTDIR otherwise). A path holding a NUL names no folder: ENOENT.
  static std::optional<OpenFolder> open(const std::filesystem::path& path, std::error_code& error,
                                        bool follow_link = true);
  // Takes over a descriptor already open on a folder.
  static OpenFolder adopt(UniqueFd fd) { return OpenFolder(std::move(fd)); }

  // The sub-folder `name` (one name, no separator), never reached through a link: a link there
  // fails with ENOTDIR, as does anything else that is not a folder.
  std::optional<OpenFolder> open_sub(std::string_view name, std::error_code& error) const;

  // True when a regular file stands at `name` (one name), a link there followed. Where the file
  // leads is not checked: read it with inside.h.
  bool holds_file(std::string_view name) const;

  // The entries, "." and ".." left out (ListOptions::follow_link plays no part here). None, with
  // `error` set, when the first read fails.
  std::optional<Listing> list(std::error_code& error, const ListOptions& options = {}) const;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  // A folder opened through this one by inside.h takes the same reach.
  const Reach& reach() const { return reach_; }
  void set_reach(Reach reach) { reach_ = std::move(reach); }

 private:
  explicit OpenFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  Reach reach_;
  mutable bool listed_ = false;
};

// The entries of `folder`, "." and ".." left out. None, with `error` set, when the folder cannot
// be opened (a path holding a NUL names no folder: ENOENT); reading never blocks on a FIFO.
std::optional<Listing> list_folder(const std::filesystem::path& folder, std::error_code& error,
                                   const ListOptions& options = {});

// A depth-first walk of a folder tree through descriptors. The caller takes the entries of the
// current folder one by one and says which sub-folders to enter; each is opened relative to its
// parent's descriptor without following a link, so the walk never leaves the tree, whatever is
// swapped in meanwhile. It holds the descriptors of the innermost kHeldFolders folders; an
// outer one is opened again through ".." of its child when the walk returns to it, and only
// when it is still the folder that was listed (same device and inode): otherwise its remaining
// entries are dropped with ENOENT in its listing's `error`. No depth of tree exhausts the
// descriptors or the stack.
class FolderWalk {
 public:
  static constexpr std::size_t kHeldFolders = 32;

  // `options` lists every folder; its follow_link says whether the root may be a link.
  explicit FolderWalk(ListOptions options = {}) : options_(options) {}

  // Opens and lists the root, which becomes the current folder. False, with `error` set, when
  // it cannot be opened or read.
  bool start(const std::filesystem::path& root, std::error_code& error);
  // The same from a folder already open: the walk takes it over.
  bool start(OpenFolder root, std::error_code& error);

  // The next entry of the current folder, in listing order; null when it has none left (or the
  // walk never started). The calls below need a walk that started.
  const FolderEntry* next();

  // Opens and lists the sub-folder `name` of the current folder, which becomes the current one
  // (depth one more). False, with `error` set, when it cannot be opened (a link: ENOTDIR) or read;
  // the current folder stays.
  bool enter(std::string_view name, std::error_code& error);

  // Back to the parent of the current folder; false when the current one is the root (the walk
  // is over).
  bool leave();

  std::size_t depth() const { return frames_.empty() ? 0 : frames_.size() - 1; }
  // The current folder's listing (its `error` set when reading it stopped part way).
  const Listing& listing() const { return frames_.back().listing; }
  // The current folder, open.
  const OpenFolder& folder() const { return frames_.back().folder; }

 private:
  struct Frame {
    OpenFolder folder;  // closed while more than kHeldFolders folders lie inside it
    dev_t device = 0;   // taken when it is closed
    ino_t inode = 0;
    Listing listing;
    std::size_t next = 0;
  };
  bool push(OpenFolder folder, std::error_code& error);

  ListOptions options_;
  std::vector<Frame> frames_;
};

}  // namespace infra::fs
