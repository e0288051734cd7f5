/*
 * Opens, lists and reads files and folders for the catalogs, and sorts the results into a value,
 * an absence or an Internal error. Listings pass through list_open, which maps the file system's
 * entry types to EntryKind; reads go through infra::fs relative to a folder that is already open,
 * under a byte limit. The functions differ mainly in which errors they count as absence, so the
 * choice between them decides whether a missing file is passed over or reported.
 */
#include "feature/skills/folder_scan.h"

#include <cerrno>
#include <system_error>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/inside.h"

namespace feature::skills {
namespace {

// Carries the system's description only; the callers put the path in front of it or log it beside
// it.
infra::AppError os_error(const std::error_code& error) {
  return infra::AppError::internal(error.message());
}

// Errors that mean "there is no such folder or file here", not "it cannot be read".
bool means_absent(const std::error_code& error) {
  // A loop of links counts as absent too, as does a file standing where a folder is expected.
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
         error == std::errc::too_many_symbolic_link_levels;
}

// The listing with kinds after following links; only links and entries without a kind cost a
// stat. An entry that fails to read ends the listing there; what was read is kept.
infra::Result<ListedFolder> list_open(infra::fs::OpenFolder folder) {
  std::error_code error;
  auto listing = folder.list(error, {.types = infra::fs::EntryTypes::followed});
  if (!listing) return os_error(error);
  // The folder is moved only after it has been listed, and it travels with its entries so that
  // callers open them relative to the very folder the names came from.
  ListedFolder listed{std::move(folder), {}};
  listed.entries.reserve(listing->entries.size());
  for (auto& entry : listing->entries) {
    const EntryKind kind = entry.type == infra::fs::EntryType::file     ? EntryKind::File
                           : entry.type == infra::fs::EntryType::folder ? EntryKind::Folder
                                                                        : EntryKind::Other;
    // Entries of kind Other stay in the list; leaving them out is up to the caller.
    listed.entries.push_back({std::move(entry.name), kind});
  }
  return listed;
}

}  // namespace

infra::Result<ListedFolder> list_folder(const infra::fs::Place& folder) {
  std::error_code error;
  auto open = folder.open(error);
  if (!open) return os_error(error);
  return list_open(std::move(*open));
}

infra::Result<std::optional<ListedFolder>> list_sub_folder_if_present(
    const infra::fs::OpenFolder& folder, const std::filesystem::path& relative) {
  std::error_code error;
  auto sub = infra::fs::open_folder_inside(folder, relative, error);
  if (!sub) {
    // Absence is an empty optional inside a good result, so callers have to check both layers.
    if (means_absent(error)) return std::optional<ListedFolder>();
    return os_error(error);
  }
  CORVANE_ASSIGN_OR_RETURN(ListedFolder listed, list_open(std::move(*sub)));
  return std::optional<ListedFolder>(std::move(listed));
}

infra::Result<std::string> read_text_file(const infra::fs::OpenFolder& folder,
                                          const std::filesystem::path& relative,
                                          std::size_t max_bytes) {
  return infra::fs::read_text_inside(folder, relative, {.max_bytes = max_bytes});
}

infra::Result<std::optional<std::string>> read_listed_text_file(const infra::fs::OpenFolder& folder,
                                                               const std::filesystem::path& relative,
                                                               std::size_t max_bytes) {
  std::error_code error;
  std::optional<std::string> bytes = infra::fs::read_inside(folder, relative, error, {.max_bytes = max_bytes});
  // The listing has already shown this file, so only its disappearance counts as absence; every
  // other error is a failure.
  if (!bytes && infra::fs::is_gone(error)) return std::optional<std::string>();
  if (!bytes) return infra::AppError::internal(infra::fs::read_error_text(error, max_bytes));
  // One invalid sequence fails the whole file; nothing is replaced or cut off.
  if (!infra::codec::is_valid_utf8(*bytes)) return infra::AppError::internal("stream did not contain valid UTF-8");
  return bytes;
}

OptionalRead read_text_file_if_present(const infra::fs::OpenFolder& folder,
                                       const std::filesystem::path& relative) {
  std::error_code error;
  std::optional<std::string> bytes =
      infra::fs::read_inside(folder, relative, error, {.max_bytes = infra::kCatalogFileBytes});
  if (!bytes) {
    // Only a path that stands as a regular file but cannot be read is a failed read.
    if (means_absent(error) || error == infra::fs::kNotRegularFile ||
        error == std::errc::is_a_directory) {
      return {};
    }
    // Present together with an error: this is how read_folder_skill tells a skill that cannot be
    // read from a folder that is no skill.
    return {true, infra::AppError::internal(infra::fs::read_error_text(error, infra::kCatalogFileBytes))};
  }
  if (!infra::codec::is_valid_utf8(*bytes)) {
    return {true, infra::AppError::internal("stream did not contain valid UTF-8")};
  }
  return {true, std::move(*bytes)};
}

std::optional<FolderSkill> read_folder_skill(const infra::fs::OpenFolder& listed, const std::string& name) {
  // Read relative to `listed`, not to the skill's own folder: name "review" reads
  // "review/SKILL.md".
  OptionalRead read = read_text_file_if_present(listed, std::filesystem::path(name) / kFolderSkillFile);
  if (!read.present) return std::nullopt;
  // The text may be an error here and is still handed back, so that the caller can log the skill
  // as broken.
  FolderSkill skill{std::move(read.text), std::nullopt};
  std::error_code error;
  skill.folder = infra::fs::open_folder_inside(listed, name, error);
  // An error from reading the text is kept; the folder's error takes its place only when the text
  // was good.
  if (!skill.folder && skill.text.ok()) skill.text = infra::AppError::internal(error.message());
  return skill;
}

bool has_md_extension(std::string_view name) {
  // "notes.md" passes, while "notes.MD" and "notes.md.txt" do not.
  auto extension = infra::codec::extension(name);
  return extension && *extension == "md";
}

}  // namespace feature::skills
