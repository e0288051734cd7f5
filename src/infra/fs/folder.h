#pragma once
// The folder lister: the entries of one folder, read through one descriptor that is closed
// before the call returns, so a walk over a tree of any depth holds one descriptor at a time.
// The kernel's entry type comes with the listing; a stat is spent only where the options ask
// for more, and then relative to the folder's descriptor. Blocking; for work threads. Errors
// are the operating system's codes, so each caller words its own message.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace infra::fs {

enum class EntryType : unsigned char { unknown, file, folder, link, other };

// What an entry's type means.
enum class EntryTypes : unsigned char {
  listed,    // the kernel's type: `unknown` where the file system gives none
  own,       // the entry itself: an unknown type is read without following links
  followed,  // what a link points at: links and unknown types are read through
};

struct ListOptions {
  // Whether the folder itself may be reached through a symbolic link; false: a link there
  // fails with ENOTDIR, so a walk below its start never leaves the tree.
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

// The entries of `folder`, "." and ".." left out. None, with `error` set, when the folder cannot
// be opened (a path holding a NUL names no folder: ENOENT); reading never blocks on a FIFO.
std::optional<Listing> list_folder(const std::filesystem::path& folder, std::error_code& error,
                                   const ListOptions& options = {});

}  // namespace infra::fs
