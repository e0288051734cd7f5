#include "feature/knowledge/knowledge.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "feature/knowledge/parser.h"
#include "feature/knowledge/task_documents.h"
#include "feature/preferences/store.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/fs/inside.h"
#include "infra/log.h"
#include "infra/safe_id.h"
#include "infra/watch/observer.h"

namespace feature::knowledge {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using infra::Status;

AppError file_error(const std::error_code& ec) { return AppError::internal(ec.message()); }

bool is_directory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

AppError task_not_found(std::string_view task_id) {
  return AppError::invalid_params("task not found: " + infra::codec::quoted_value(task_id));
}

Status check_given_pattern(const std::optional<std::string>& pattern) {
  if (pattern) CORVANE_RETURN_IF_ERROR(check_task_pattern(*pattern));
  return infra::ok_status();
}

Status save_choice(const std::shared_ptr<infra::storage::sqlite::Database>& storage,
                   TargetFolderSync& sync, const std::string& folder,
                   const std::optional<std::string>& pattern) {
  CORVANE_RETURN_IF_ERROR(set_knowledge_base_path(*storage, folder));
  if (pattern) CORVANE_RETURN_IF_ERROR(sync.store_task_pattern(*pattern));
  return infra::ok_status();
}

// What the listing would have skipped, had the entry been so when it was listed (gone
// included).
bool no_longer_regular(const std::error_code& error) {
  return error == std::errc::too_many_symbolic_link_levels || infra::fs::is_gone(error) ||
         error == std::errc::is_a_directory || error == infra::fs::kNotRegularFile;
}

// No regular file of the folder stands at the name (a link out of the folder counts as none).
bool no_such_task_file(const std::error_code& error) {
  return error == infra::fs::kOutsideFolder || no_longer_regular(error);
}

// Appends a document for each regular file of `folder` itself whose name yields a task id,
// stopping at the first file-system or read error; a file removed or replaced since the listing
// is passed over as not there. Each file is opened relative to the folder's
// descriptor and never through a link, so a file swapped for a link after the listing (to a
// key, to /proc/self/environ) is passed over as the link would have been, not read.
Status read_folder(const std::string& folder, const parser::TaskIdPattern& task_pattern,
                   std::vector<TaskDocument>& documents) {
  std::error_code ec;
  std::optional<infra::fs::OpenFolder> open =
      infra::fs::OpenFolder::open(infra::codec::decode_path(folder), ec);
  if (!open) return file_error(ec);
  std::optional<infra::fs::Listing> listing = open->list(ec);
  if (!listing) return file_error(ec);
  if (listing->error) return file_error(listing->error);
  for (const infra::fs::FolderEntry& entry : listing->entries) {
    if (entry.stat_error && infra::fs::is_gone(entry.stat_error)) continue;
    if (entry.stat_error) return file_error(entry.stat_error);
    if (entry.type != infra::fs::EntryType::file) continue;
    std::optional<std::string> task_id = task_pattern.task_id(infra::codec::from_utf8_lossy(entry.name));
    if (!task_id) continue;
    std::error_code read_error;
    auto document = parser::parse_markdown_file(*open, entry.name, fs::path(folder) / entry.name,
                                                *task_id, infra::fs::Links::none, &read_error);
    if (!document.ok() && no_longer_regular(read_error)) continue;
    if (!document.ok()) return std::move(document).error();
    documents.push_back(std::move(document).value());
  }
  return infra::ok_status();
}

}  // namespace

std::string normalize_pattern(std::string_view pattern) {
  return parser::pattern_for_stem(infra::codec::trim(pattern));
}

Result<std::string> resolve_pattern(infra::storage::sqlite::Database& storage,
                                    const std::optional<std::string>& explicit_pattern) {
  if (explicit_pattern) return normalize_pattern(*explicit_pattern);
  CORVANE_ASSIGN_OR_RETURN(std::optional<nlohmann::json> stored,
                           preferences::get_preference(storage, kTaskIdPatternKey));
  if (stored && stored->is_string()) return normalize_pattern(stored->get_ref<const std::string&>());
  return std::string(kDefaultTaskIdPattern);
}

Status check_task_pattern(std::string_view pattern) {
  CORVANE_RETURN_IF_ERROR(parser::TaskIdPattern::compile(normalize_pattern(pattern)));
  return infra::ok_status();
}

Result<std::uint64_t> TargetFolderSync::sync_folder(const std::string& folder,
                                                    const std::optional<std::string>& pattern) {
  if (!is_directory(folder)) {
    return AppError::invalid_params(std::string(infra::codec::kNotADirectory) + folder);
  }
  CORVANE_ASSIGN_OR_RETURN(std::string resolved, resolve_pattern(*storage_, pattern));
  CORVANE_ASSIGN_OR_RETURN(parser::TaskIdPattern task_pattern,
                           parser::TaskIdPattern::compile(resolved));
  // The folder is read before anything is written, so the one write transaction holds no
  // walk; a read that stops early still stores what it read, and deletes nothing.
  std::vector<TaskDocument> documents;
  Status read = read_folder(folder, task_pattern, documents);
  CORVANE_RETURN_IF_ERROR(store_task_documents(*storage_, documents, /*remove_others=*/read.ok()));
  CORVANE_RETURN_IF_ERROR(read);
  return static_cast<std::uint64_t>(documents.size());
}

Result<TaskDocument> TargetFolderSync::get_task_context(
    const std::optional<std::string>& knowledge_base, const std::string& task_id) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<TaskDocument> stored,
                           get_task_document(*storage_, task_id));
  if (stored) return std::move(*stored);
  if (!knowledge_base) return task_not_found(task_id);
  if (!infra::validate_id_segment("task", task_id).ok()) return task_not_found(task_id);
  const std::string name = task_id + ".md";
  const fs::path candidate = fs::path(*knowledge_base) / name;
  // The folder may come from a cloned repository and documents go into prompts: a link that
  // leads out of it (to a key, to /proc/self/environ) must not be read, nor anything but a
  // regular file.
  std::error_code ec;
  std::optional<infra::fs::OpenFolder> folder = infra::fs::OpenFolder::open(*knowledge_base, ec);
  if (!folder) return task_not_found(task_id);
  std::error_code read_error;
  auto document = parser::parse_markdown_file(*folder, name, candidate, task_id,
                                              infra::fs::Links::inside, &read_error);
  if (!document.ok() && no_such_task_file(read_error)) return task_not_found(task_id);
  CORVANE_RETURN_IF_ERROR(document);
  CORVANE_RETURN_IF_ERROR(upsert_task_document(*storage_, *document));
  return document;
}

Status TargetFolderSync::store_task_pattern(std::string_view pattern) {
  return preferences::set_preference(*storage_, kTaskIdPatternKey, nlohmann::json(std::string(pattern)));
}

Result<std::uint64_t> sync_knowledge_folder(
    const std::shared_ptr<infra::storage::sqlite::Database>& storage, const std::string& folder,
    const std::optional<std::string>& pattern) {
  CORVANE_RETURN_IF_ERROR(check_given_pattern(pattern));
  TargetFolderSync sync(storage);
  CORVANE_RETURN_IF_ERROR(save_choice(storage, sync, folder, pattern));
  return sync.sync_folder(folder, pattern);
}

Status watch_knowledge_folder(const std::shared_ptr<infra::storage::sqlite::Database>& storage,
                              infra::watch::SourceObserver& observer, const std::string& folder,
                              const std::optional<std::string>& pattern) {
  CORVANE_RETURN_IF_ERROR(check_given_pattern(pattern));
  if (!is_directory(folder)) {
    return AppError::invalid_params(std::string(infra::codec::kNotADirectory) + folder);
  }
  TargetFolderSync sync(storage);
  CORVANE_RETURN_IF_ERROR(save_choice(storage, sync, folder, pattern));
  return observer.replace(std::string(TargetFolderSync::watch_id()), folder, {"*.md"});
}

Result<TaskDocument> read_task_context(const std::shared_ptr<infra::storage::sqlite::Database>& storage,
                                       const std::string& task_id) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> folder, get_knowledge_base_path(*storage));
  return TargetFolderSync(storage).get_task_context(folder, task_id);
}

void resync_saved_folder(const std::shared_ptr<infra::storage::sqlite::Database>& storage) {
  auto folder = get_knowledge_base_path(*storage);
  if (!folder.ok()) {
    infra::log::warn(fmt::format(
        "source.poll: knowledge re-sync skipped, the knowledge folder could not be read: {}",
        folder.error().message()));
    return;
  }
  if (!*folder) return;
  auto synced = TargetFolderSync(storage).sync_folder(**folder, std::nullopt);
  if (!synced.ok()) {
    infra::log::debug(fmt::format("source.poll: knowledge re-sync failed: {}", synced.error().message()));
  }
}

}  // namespace feature::knowledge
