/*
 * Sits between callers and the shared observer without keeping state of its own: a path is checked
 * before it is registered, and a poll may re-sync the knowledge folder before its events are
 * returned.
 */
#include "feature/source/watches.h"

#include <algorithm>
#include <filesystem>

#include "feature/knowledge/knowledge.h"
#include "infra/codec/paths.h"

namespace feature::source {

infra::Status watch_source(infra::watch::SourceObserver& observer, const std::string& id,
                           const std::string& path, std::vector<std::string> patterns) {
  std::error_code ec;
  // The error_code overload reports failure without throwing; a probe that fails also yields
  // false, so it gives the same answer as a missing path.
  if (!std::filesystem::exists(path, ec)) {
    return infra::AppError::invalid_params(std::string(infra::codec::kPathDoesNotExist) + path);
  }
  return observer.watch(id, path, std::move(patterns));
}

std::vector<infra::watch::FileEvent> poll_source_events(
    infra::watch::SourceObserver& observer, const std::shared_ptr<infra::storage::sqlite::Database>& storage) {
  auto [events, watches] = observer.poll_with_watches();
  const bool knowledge_watched =
      std::any_of(watches.begin(), watches.end(), [](const infra::watch::WatchInfo& w) {
        return w.id == knowledge::TargetFolderSync::watch_id();
      });
  if (knowledge_watched && !events.empty()) knowledge::resync_saved_folder(storage);
  // A structured binding is not moved implicitly on return; without std::move the vector would be
  // copied.
  return std::move(events);
}

}  // namespace feature::source
