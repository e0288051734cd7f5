#include "feature/knowledge/knowledge.h"

#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "feature/knowledge/parser.h"
#include "feature/knowledge/task_documents.h"
#include "feature/preferences/store.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/log.h"
#include "infra/observer.h"
#include "infra/safe_id.h"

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
  return AppError::invalid_params("task not found: " + std::string(task_id));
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

// Appends a document for each regular file of `folder` itself whose name yields a task id,
// stopping at the first file-system or read error.
Status read_folder(const std::string& folder, const parser::TaskIdPattern& task_pattern,
                   std::vector<TaskDocument>& documents) {
  std::error_code ec;
  std::optional<infra::fs::Listing> listing = infra::fs::list_folder(infra::codec::decode_path(folder), ec);
  if (!listing) return file_error(ec);
  if (listing->error) return file_error(listing->error);
  for (const infra::fs::FolderEntry& entry : listing->entries) {
    if (entry.stat_error) return file_error(entry.stat_error);
    if (entry.type != infra::fs::EntryType::file) continue;
    std::optional<std::string> task_id = task_pattern.task_id(infra::codec::from_utf8_lossy(entry.name));
    if (!task_id) continue;
    CORVANE_ASSIGN_OR_RETURN(TaskDocument document,
                             parser::parse_markdown_file(fs::path(folder) / entry.name, *task_id));
    documents.push_back(std::move(document));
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
  const fs::path candidate = fs::path(*knowledge_base) / (task_id + ".md");
  // The folder may come from a cloned repository and documents go into prompts: a link that
  // leads out of it (to a key, to /proc/self/environ) must not be read.
  std::optional<fs::path> real = infra::fs::real_path_inside(*knowledge_base, candidate);
  std::error_code ec;
  if (!real || !fs::is_regular_file(fs::symlink_status(*real, ec))) return task_not_found(task_id);
  infra::fs::ReadOptions options;
  options.follow_links = false;
  options.regular_only = true;
  CORVANE_ASSIGN_OR_RETURN(TaskDocument document,
                           parser::parse_markdown_file(*real, task_id, options));
  document.file_path = infra::codec::path_text(candidate);
  CORVANE_RETURN_IF_ERROR(upsert_task_document(*storage_, document));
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
                              infra::SourceObserver& observer, const std::string& folder,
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
