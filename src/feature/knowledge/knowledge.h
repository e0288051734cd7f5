#pragma once
// The knowledge folder: one Markdown file per task, mirrored into stored task documents. The
// folder's path and the task-id pattern are preferences, so a later re-sync needs neither.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature/knowledge/store.h"
#include "infra/result.h"

namespace infra {
namespace storage::sqlite { class Database; }
namespace watch { class SourceObserver; }
}  // namespace infra

namespace feature::knowledge {

// A capital letter, capitals or digits, a hyphen and digits, covering the whole stem.
inline constexpr std::string_view kDefaultTaskIdPattern = R"(^[A-Z][A-Z0-9]+-\d+$)";
inline constexpr std::string_view kTaskIdPatternKey = "task_id_pattern";

// A user's pattern, trimmed and then anchored: kept when it begins with "^", else wrapped as
// "^(" + pattern + ")$". The empty pattern becomes "^()$", which matches no stem.
std::string normalize_pattern(std::string_view pattern);

// The pattern a sync uses: the explicit one normalized (storage untouched), else the stored
// preference normalized when it is a JSON string, else the default.
infra::Result<std::string> resolve_pattern(infra::storage::sqlite::Database& storage,
                                           const std::optional<std::string>& explicit_pattern);

// Fails with InvalidParams "invalid taskIdPattern: {error}" when the anchored form of a
// pattern the host gave does not compile.
infra::Status check_task_pattern(std::string_view pattern);

// Mirrors a knowledge folder into storage. Built per call on the context's storage handle.
class TargetFolderSync {
 public:
  explicit TargetFolderSync(std::shared_ptr<infra::storage::sqlite::Database> storage)
      : storage_(std::move(storage)) {}

  static std::string_view watch_id() { return "corvane-knowledge"; }

  // Stores a document for each regular file of the folder itself (no sub-folders, no links)
  // whose name yields a task id, then deletes every stored document whose id no file
  // yielded. Returns the number of files stored. Fails with InvalidParams "not a directory:
  // {folder}" before anything happens, with "invalid taskIdPattern: ..." before the folder is
  // read. The folder is read first, then written in one transaction: a file-system error
  // stops the read, stores the documents read before it, deletes nothing and is returned.
  // Two syncs at once end as if run one after the other (each write is one transaction).
  infra::Result<std::uint64_t> sync_folder(const std::string& folder,
                                           const std::optional<std::string>& pattern);

  // The stored document of `task_id`, else the file "{task_id}.md" of the folder, which is
  // then stored. Fails with InvalidParams "task not found: {task_id}" when there is neither,
  // when no folder is given or when the id is unsafe as a file name.
  infra::Result<TaskDocument> get_task_context(const std::optional<std::string>& knowledge_base,
                                               const std::string& task_id);

  // Saves the pattern preference exactly as given.
  infra::Status store_task_pattern(std::string_view pattern);

 private:
  std::shared_ptr<infra::storage::sqlite::Database> storage_;
};

// knowledge.sync: refuses a given pattern that does not compile before anything is saved (a
// sync with it would match nothing and delete every stored document), saves the folder and a
// given pattern (what a later re-sync reads), then syncs the folder.
infra::Result<std::uint64_t> sync_knowledge_folder(
    const std::shared_ptr<infra::storage::sqlite::Database>& storage, const std::string& folder,
    const std::optional<std::string>& pattern);

// knowledge.watch: the same pattern check, then InvalidParams "not a directory: {folder}",
// then the folder and pattern saved and the knowledge watch replaced by one on the folder's
// "*.md" files. It does not sync.
infra::Status watch_knowledge_folder(const std::shared_ptr<infra::storage::sqlite::Database>& storage,
                                     infra::watch::SourceObserver& observer, const std::string& folder,
                                     const std::optional<std::string>& pattern);

// get_task_context: the task's document, read from the saved knowledge folder when it is not
// stored yet.
infra::Result<TaskDocument> read_task_context(
    const std::shared_ptr<infra::storage::sqlite::Database>& storage, const std::string& task_id);

// Re-syncs the saved knowledge folder, when there is one, for a poll that drained changes
// while the knowledge watch is active. Its outcome is logged, never answered: the drained
// events are out of the queue already, and answering with them beats losing them.
void resync_saved_folder(const std::shared_ptr<infra::storage::sqlite::Database>& storage);

}  // namespace feature::knowledge
