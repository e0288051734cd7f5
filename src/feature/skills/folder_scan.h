#pragma once
// Blocking file-system reads shared by the skill and plugin catalogs. Each catalog read lists
// a folder once and learns every entry's kind from that listing; only links (and entries the
// file system gives no kind for) cost a stat. Files and sub-folders are opened relative to the
// folder they were listed from and read where they stand (infra/fs/inside.h): a link that leads
// out of that folder is not followed, nothing but a regular file is read, and no more than a
// bound of it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/bound.h"
#include "infra/fs/folder.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace feature::skills {

// An entry's kind after following symbolic links; a broken link or a special file is Other.
enum class EntryKind { File, Folder, Other };

struct FolderEntry {
  std::string name;
  EntryKind kind;
};

// A folder, open, with its direct children in the order the file system gives them ("." and
// ".." left out).
struct ListedFolder {
  infra::fs::OpenFolder folder;
  std::vector<FolderEntry> entries;
};

// Opens and lists `folder` (as given, it may be reached through a link; below a root, only
// where it lies inside it). The error is Internal with the description alone.
infra::Result<ListedFolder> list_folder(const infra::fs::Place& folder);

// The sub-folder `relative` of `folder` (a link followed only while it stays inside `folder`),
// listed; none when it is missing or not a folder. A sub-folder that leads out of `folder` or
// cannot be listed is a failure, Internal with the description alone.
infra::Result<std::optional<ListedFolder>> list_sub_folder_if_present(
    const infra::fs::OpenFolder& folder, const std::filesystem::path& relative);

// The file `relative` of `folder`, read where it stands as UTF-8 text of at most `max_bytes`.
// The error is Internal with the description alone, without the path ("file is larger than
// 4 MiB", "leads outside the folder being read", the operating system's or the UTF-8 check's).
infra::Result<std::string> read_text_file(const infra::fs::OpenFolder& folder,
                                          const std::filesystem::path& relative,
                                          std::size_t max_bytes = infra::kCatalogFileBytes);

// As read_text_file, for a file a listing of `folder` found: none when it has gone since
// (removed, or a folder on its way replaced), so that it counts as not there.
infra::Result<std::optional<std::string>> read_listed_text_file(const infra::fs::OpenFolder& folder,
                                                               const std::filesystem::path& relative,
                                                               std::size_t max_bytes);

// The read of a file that may be absent.
struct OptionalRead {
  bool present = false;  // false: missing or not a regular file (links followed)
  infra::Result<std::string> text = std::string();
};

// As read_text_file, for a file whose absence is no failure; a link out of `folder` is present
// and fails.
OptionalRead read_text_file_if_present(const infra::fs::OpenFolder& folder,
                                       const std::filesystem::path& relative);

// The file that makes a folder a skill.
inline constexpr std::string_view kFolderSkillFile = "SKILL.md";

// A folder skill of a listed folder: the text of its SKILL.md, read where it stands inside the
// listed folder, and its own folder, opened inside the listed folder for its references (when
// that fails, `text` holds the failure).
struct FolderSkill {
  infra::Result<std::string> text = std::string();
  std::optional<infra::fs::OpenFolder> folder;
};

// The folder skill `name` of `listed`; none when that folder holds no SKILL.md.
std::optional<FolderSkill> read_folder_skill(const infra::fs::OpenFolder& listed, const std::string& name);

// True when the file name has exactly the extension "md" (case-sensitive).
bool has_md_extension(std::string_view name);

}  // namespace feature::skills
