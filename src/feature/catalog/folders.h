#pragma once
// The catalog folders shared by the agent, tool and workflow stores: which folders of a request
// take part and in what priority, how their files are listed, read, found by id, published and
// deleted. Every call looks at the disk anew; nothing is cached.

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/result.h"

namespace feature::catalog {

namespace fs = std::filesystem;

// The folders one request names. An empty path is present (and never a directory).
struct CatalogFolders {
  std::optional<fs::path> workspace_root;
  std::optional<fs::path> named_dir;    // used as passed; relative to the working folder
  std::optional<fs::path> shipped_dir;  // what the extension ships
};

// What differs between the catalogs.
struct CatalogKind {
  std::string_view folder;   // "agents": the workspace subfolder and the word of the WARN lines
  std::string_view id_kind;  // "agent": the word of the id rule
  std::string_view yaml;     // "agent": as in "invalid agent YAML {path}: {e}"
};

// The folders that are directories now, lowest priority first: shipped, named, then
// <workspace>/.orvikflow/<folder> unless it equals one already listed.
std::vector<fs::path> resolve_dirs(const CatalogFolders& folders, std::string_view kind_folder);

// Equal component by component as written: repeated and trailing separators and inner "." steps
// make no difference; links and ".." are not resolved.
bool same_path_as_written(const fs::path& a, const fs::path& b);

// The one folder publish and delete touch: `dir` when absolute, else joined to the workspace root.
fs::path target_dir(const fs::path& workspace_root, const fs::path& dir);

// The entries of one folder (one level), in file-name byte order so ties are deterministic.
struct FolderEntries {
  std::vector<fs::path> paths;
  // Set when an entry could not be read while listing; the readable ones are still in `paths`.
  std::optional<std::string> entry_error;
};
// Fails with the system's error text when the folder cannot be listed.
infra::Result<FolderEntries> list_folder(const fs::path& dir);

// A regular file, symbolic links followed.
bool is_file(const fs::path& path);

// The file's extension is exactly "yaml" or "yml"; a name whose only dot leads has none.
bool has_yaml_extension(const fs::path& path);

// File name is valid UTF-8 and ends with one of the suffixes.
bool file_name_ends_with(const fs::path& path, std::initializer_list<std::string_view> suffixes);

// The whole file as UTF-8 text; Internal "read {path}: {e}".
infra::Result<std::string> read_text_file(const fs::path& path);

// read_text_file, then `decode` of the text; a decode failure becomes
// InvalidParams "invalid {kind.yaml} YAML {path}: {e}".
template <class Record>
using Decoder = std::function<infra::Result<Record>(std::string_view text)>;

template <class Record>
infra::Result<Record> parse_catalog_file(const fs::path& path, const CatalogKind& kind,
                                         const Decoder<Record>& decode) {
  CORVANE_ASSIGN_OR_RETURN(std::string text, read_text_file(path));
  auto record = decode(text);
  if (!record.ok()) {
    return infra::AppError::invalid_params("invalid " + std::string(kind.yaml) + " YAML " +
                                           path.string() + ": " + record.error().message());
  }
  return std::move(record).value();
}

// Visits every candidate file of `dirs` (lowest priority first, each folder in file-name order)
// that `parse` reads; folders that cannot be listed and files that do not read are logged at
// WARN ("{folder}: cannot read {dir}: {e}", "{folder}: skip {path}: {e}") and left out.
void for_each_catalog_file(const std::vector<fs::path>& dirs, std::string_view kind_folder,
                           const std::function<bool(const fs::path&)>& candidate,
                           const std::function<infra::Status(const fs::path&)>& visit);

// The first of `dirs`, highest priority first, that holds a regular file of that name.
std::optional<fs::path> find_named_file(const std::vector<fs::path>& dirs,
                                        std::string_view file_name);

// Creates the target folder ("mkdir {dir}: {e}") and writes `text` as `file_name` there whole:
// a temporary file in the same folder, never named like a catalog file, then renamed over the
// target ("write {path}: {e}"). Returns the written path.
infra::Result<fs::path> publish_file(const fs::path& workspace_root, const fs::path& dir,
                                     std::string_view file_name, std::string_view text);

// Removes `file_name` from the target folder when it is a regular file there ("delete {path}: {e}");
// false when there was none. The folder is not created.
infra::Result<bool> delete_file(const fs::path& workspace_root, const fs::path& dir,
                                std::string_view file_name);

// Writes `path` whole through a temporary file beside it and a rename, so a reader sees the old
// or the new content and a crash leaves no half file under that name. The temporary name starts
// with a dot and ends in ".tmp", so no catalog list takes it for a definition.
std::error_code write_file_atomically(const fs::path& path, std::string_view text);

// The values of an id-keyed map sorted by name, byte by byte; equal names keep id order.
template <class Summary>
std::vector<Summary> sorted_by_name(std::map<std::string, Summary> by_id) {
  std::vector<Summary> items;
  items.reserve(by_id.size());
  for (auto& [id, item] : by_id) items.push_back(std::move(item));
  std::stable_sort(items.begin(), items.end(),
                   [](const Summary& a, const Summary& b) { return a.name < b.name; });
  return items;
}

}  // namespace feature::catalog
