/*
 * Finds, reads, writes and removes definition files across a request's catalog folders. Folder
 * lists are built lowest priority first, and the readers walk them backwards, so the order in
 * which resolve_dirs appends is the precedence rule itself. Reads and writes go through an opened
 * folder and a bare file name, which keeps each access within that folder's reach. Scans log a
 * broken file and go on, while a lookup by name reports it as an error.
 */
#include "feature/catalog/folders.h"

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/fs/inside.h"
#include "infra/fs/write_inside.h"
#include "infra/bound.h"
#include "infra/local_data.h"
#include "infra/log.h"

namespace feature::catalog {
namespace {

std::string display(const fs::path& path) { return infra::codec::path_text(path); }

// What a read finds when the regular file that was looked at or listed has gone since, or is no
// regular file any more.
bool no_longer_a_file(const std::error_code& error) {
  return infra::fs::is_gone(error) || error == infra::fs::kNotRegularFile ||
         error == std::errc::is_a_directory;
}

infra::AppError read_failure(const fs::path& path, const std::error_code& error) {
  return infra::AppError::internal("read " + display(path) + ": " +
                                   infra::fs::read_error_text(error, infra::kCatalogFileBytes));
}

infra::AppError not_utf8(const fs::path& path) {
  return infra::AppError::internal("read " + display(path) + ": stream did not contain valid UTF-8");
}

}  // namespace

// Appends in rising priority; a folder added in another place would change which file wins an id.
std::vector<Place> resolve_dirs(const CatalogFolders& folders, std::string_view kind_folder) {
  std::vector<Place> dirs;
  // The error_code overloads keep is_directory from throwing; a folder that cannot be examined
  // counts as absent.
  std::error_code ec;
  if (folders.shipped_dir && fs::is_directory(*folders.shipped_dir, ec)) {
    dirs.push_back(*folders.shipped_dir);
  }
  if (folders.named_dir && fs::is_directory(*folders.named_dir, ec)) {
    dirs.push_back(Place::named(*folders.named_dir, folders.workspace_root));
  }
  if (folders.workspace_root) {
    Place workspace = infra::workspace_place(*folders.workspace_root, kind_folder);
    // Keeps one folder from being scanned twice: with root /w and kind "agents", a named
    // /w/.orvikflow/agents already stands for the workspace's own. The comparison is of the
    // written paths, so another spelling of the same folder is listed as well.
    bool listed = std::any_of(dirs.begin(), dirs.end(), [&](const Place& dir) {
      return infra::codec::same_path(dir.path().native(), workspace.path().native());
    });
    if (!listed && workspace.is_folder()) dirs.push_back(std::move(workspace));
  }
  return dirs;
}

// With root /w, "agents" gives /w/agents, while /srv/agents stays as it is.
fs::path target_dir(const fs::path& workspace_root, const fs::path& dir) {
  return dir.is_absolute() ? dir : workspace_root / dir;
}

infra::Result<OpenCatalogDir> open_catalog_dir(const Place& dir, std::error_code* cause) {
  std::error_code ec;
  // Captures ec by reference, so each failure reports the code of the step that just failed.
  const auto failed = [&] {
    if (cause != nullptr) *cause = ec;
    return infra::AppError::internal(ec.message());
  };
  std::optional<infra::fs::OpenFolder> folder = dir.open(ec);
  if (!folder) return failed();
  auto listing = folder->list(ec, {.types = infra::fs::EntryTypes::followed, .sorted = true});
  if (!listing) return failed();
  OpenCatalogDir open{std::move(*folder), {}, std::nullopt};
  for (const auto& entry : listing->entries) {
    // The full path serves messages and candidate tests; reads take only its file name, relative
    // to the open folder.
    if (entry.type == infra::fs::EntryType::file) open.files.push_back(dir.path() / entry.name);
  }
  // A listing that broke off part way is still a success here; the caller has to look at
  // entry_error to learn of it.
  if (listing->error) open.entry_error = listing->error.message();
  return open;
}

bool has_yaml_extension(const fs::path& path) {
  const auto extension = infra::codec::extension(path.native());
  return extension == "yaml" || extension == "yml";
}

bool file_name_ends_with(const fs::path& path, std::initializer_list<std::string_view> suffixes) {
  const std::string name = path.filename().native();
  // A name that is not valid UTF-8 is no candidate, even when its suffix matches.
  if (!infra::codec::is_valid_utf8(name)) return false;
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view suffix) { return name.ends_with(suffix); });
}

namespace {

// Puts the path in front of a failed read's message. Whatever kind the error had, it comes out as
// Internal.
infra::Result<std::string> with_path(const fs::path& path, infra::Result<std::string> text) {
  if (!text.ok()) return infra::AppError::internal("read " + display(path) + ": " + text.error().message());
  return std::move(text).value();
}

}  // namespace

infra::Result<std::string> read_text_file(const fs::path& path) {
  return with_path(path, infra::fs::read_text_inside(infra::fs::holding_folder(path), path.filename(),
                                                     {.max_bytes = infra::kCatalogFileBytes}));
}

infra::Result<std::string> read_text_file(const infra::fs::OpenFolder& dir, const fs::path& path) {
  return with_path(path, infra::fs::read_text_inside(dir, path.filename(),
                                                     {.max_bytes = infra::kCatalogFileBytes}));
}

infra::Result<std::optional<std::string>> read_listed_file(const infra::fs::OpenFolder& dir,
                                                           const fs::path& path) {
  std::error_code error;
  std::optional<std::string> bytes = infra::fs::read_inside(dir, path.filename(), error,
                                                            {.max_bytes = infra::kCatalogFileBytes});
  if (!bytes) {
    // These outcomes mean the entry is not a readable file of this folder now, so the scan gets
    // none. Other failures, such as a file over the size limit, are returned as errors.
    if (error == infra::fs::kOutsideFolder || no_longer_a_file(error)) return std::optional<std::string>();
    return read_failure(path, error);
  }
  // read_inside hands back raw bytes, so the encoding is checked here.
  if (!infra::codec::is_valid_utf8(*bytes)) return not_utf8(path);
  return std::optional<std::string>(std::move(*bytes));
}

void for_each_catalog_file(
    const std::vector<Place>& dirs, std::string_view kind_folder,
    const std::function<bool(const fs::path&)>& candidate,
    const std::function<infra::Status(const fs::path&, std::string_view text)>& visit) {
  // For folders shipped, workspace with files a, b in each, the visits go workspace b, workspace
  // a, shipped b, shipped a. A visitor that keeps the first record of an id therefore keeps the
  // one of highest precedence.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    auto open = open_catalog_dir(*dir);
    if (!open.ok()) {
      infra::log::warn(std::string(kind_folder) + ": cannot read " + display(dir->path()) + ": " +
                       open.error().message());
      continue;
    }
    for (auto file = open->files.rbegin(); file != open->files.rend(); ++file) {
      const fs::path& path = *file;
      if (!candidate(path)) continue;
      auto text = read_text_file(open->folder, path);
      // A failed read and a refusal by the visitor become one status, so both end in the same
      // warning and the scan goes on.
      infra::Status status = text.ok() ? visit(path, *text) : infra::Status(text.error());
      if (!status.ok()) {
        infra::log::warn(std::string(kind_folder) + ": skip " + display(path) + ": " +
                         status.error().display());
      }
    }
  }
}

std::optional<FoundFile> find_named_file(const std::vector<Place>& dirs, std::string_view file_name) {
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    std::error_code ec;
    std::optional<infra::fs::OpenFolder> folder = dir->open(ec);
    // The open folder is handed out with the path, so the caller can read from the very folder
    // that was searched.
    if (folder && folder->holds_file(file_name)) {
      return FoundFile{std::move(*folder), dir->path() / fs::path(file_name)};
    }
  }
  return std::nullopt;
}

infra::Result<std::optional<FoundText>> read_named_file(const std::vector<Place>& dirs,
                                                        std::string_view file_name) {
  // Repeats the search of find_named_file instead of calling it, because a file that vanishes
  // before its read must send the search on to the next lower folder.
  for (auto dir = dirs.rbegin(); dir != dirs.rend(); ++dir) {
    std::error_code ec;
    std::optional<infra::fs::OpenFolder> folder = dir->open(ec);
    if (!folder || !folder->holds_file(file_name)) continue;
    const fs::path name(file_name);
    std::optional<std::string> bytes =
        infra::fs::read_inside(*folder, name, ec, {.max_bytes = infra::kCatalogFileBytes});
    if (!bytes && no_longer_a_file(ec)) continue;
    const fs::path path = dir->path() / name;
    // A file that is there but cannot be read ends the search; falling through would quietly serve
    // a lower folder's definition in its place.
    if (!bytes) return read_failure(path, ec);
    if (!infra::codec::is_valid_utf8(*bytes)) return not_utf8(path);
    return std::optional<FoundText>(FoundText{path, std::move(*bytes)});
  }
  return std::optional<FoundText>();
}

Place target_place(const fs::path& workspace_root, const fs::path& dir) {
  return Place::named(target_dir(workspace_root, dir), workspace_root);
}

infra::Result<fs::path> publish_file(const fs::path& workspace_root, const fs::path& dir,
                                     std::string_view file_name, std::string_view text) {
  const Place target = target_place(workspace_root, dir);
  std::error_code ec;
  // Makes the folder and opens it in one step; the write below goes through that open folder, not
  // through the path again.
  std::optional<infra::fs::OpenFolder> folder = target.make(ec);
  if (!folder) return infra::AppError::internal("mkdir " + display(target.path()) + ": " + ec.message());
  fs::path path = target.path() / fs::path(file_name);
  ec = infra::fs::replace_inside(*folder, file_name, text);
  if (ec) return infra::AppError::internal("write " + display(path) + ": " + ec.message());
  return path;
}

infra::Result<bool> delete_file(const fs::path& workspace_root, const fs::path& dir,
                                std::string_view file_name) {
  const Place target = target_place(workspace_root, dir);
  const fs::path path = target.path() / fs::path(file_name);
  std::error_code ec;
  std::optional<infra::fs::OpenFolder> folder = target.open(ec);
  if (!folder) {
    // A folder the workspace ships as a link out of it is refused, as a read of it is; any
    // other folder that does not open holds no file.
    if (ec == infra::fs::kOutsideFolder) {
      return infra::AppError::internal("delete " + display(path) + ": " + ec.message());
    }
    return false;
  }
  // False with a clear ec means there was no such file, so ec has to be tested before the result
  // is believed.
  const bool removed = infra::fs::remove_file_inside(*folder, file_name, ec);
  if (ec) return infra::AppError::internal("delete " + display(path) + ": " + ec.message());
  return removed;
}

infra::Status publish_definition(std::string_view id, std::string_view yaml,
                                 const fs::path& workspace_root, const fs::path& dir,
                                 const CatalogKind& kind) {
  // The id becomes part of a file name, so it is checked before anything on disk is touched, the
  // making of the folder included.
  CORVANE_RETURN_IF_ERROR(infra::validate_id_segment(kind.word, id));
  CORVANE_RETURN_IF_ERROR(
      publish_file(workspace_root, dir, std::string(id) + std::string(kind.suffix), yaml));
  return infra::ok_status();
}

infra::Result<bool> delete_definition(std::string_view id, const fs::path& workspace_root,
                                      const fs::path& dir, const CatalogKind& kind) {
  // A malformed id is an error, not false, so a caller can tell it from a definition that does not
  // exist.
  CORVANE_RETURN_IF_ERROR(infra::validate_id_segment(kind.word, id));
  return delete_file(workspace_root, dir, std::string(id) + std::string(kind.suffix));
}

}  // namespace feature::catalog
