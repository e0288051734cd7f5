#pragma once
// Blocking file-system reads shared by the skill and plugin catalogs. Each catalog read lists
// a folder once and learns every entry's kind from that listing; only links (and entries the
// file system gives no kind for) cost a stat. Existence checks are folded into the open.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "infra/result.h"

namespace feature::skills {

// An entry's kind after following symbolic links; a broken link or a special file is Other.
enum class EntryKind { File, Folder, Other };

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// Lists the direct children of `folder` in the order the file system gives them ("." and ".."
// left out). The error is Internal with the operating system's description alone.
infra::Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// As list_folder, but a path that is missing or not a folder (links followed) gives none.
infra::Result<std::optional<std::vector<FolderEntry>>> list_folder_if_present(
    const std::filesystem::path& folder);

// True when `path` names an existing folder (links followed).
bool is_folder(const std::filesystem::path& path);

// Reads a whole file as UTF-8 text. The error is Internal with the operating system's (or the
// UTF-8 check's) description alone, without the path.
infra::Result<std::string> read_text_file(const std::filesystem::path& path);

// The read of a file that may be absent.
struct OptionalRead {
  bool present = false;  // false: missing or not a regular file (links followed)
  infra::Result<std::string> text = std::string();
};

// As read_text_file, for a file whose absence is no failure.
OptionalRead read_text_file_if_present(const std::filesystem::path& path);

// True when the file name has exactly the extension "md" (case-sensitive).
bool has_md_extension(std::string_view name);

}  // namespace feature::skills
