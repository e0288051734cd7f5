#include "rpc/commands/source/source.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "feature/app_context.h"
#include "feature/knowledge/knowledge.h"
#include "feature/knowledge/task_documents.h"
#include "infra/log.h"
#include "infra/observer.h"

namespace rpc::commands::source {

namespace codec = infra::codec;
using feature::knowledge::TargetFolderSync;
using infra::Result;
using nlohmann::json;

const codec::Record<WatchParams>& WatchParams::record() {
  static const codec::Record<WatchParams> r{"WatchParams", {
      codec::required("id", &WatchParams::id),
      codec::required("path", &WatchParams::path),
      codec::defaulted("patterns", &WatchParams::patterns),
  }};
  return r;
}

const codec::Record<UnwatchParams>& UnwatchParams::record() {
  static const codec::Record<UnwatchParams> r{"UnwatchParams",
                                              {codec::required("id", &UnwatchParams::id)}};
  return r;
}

Result<json> SourceWatchCommand::run(WatchParams p, const feature::AppContext& context,
                                     const CallContext&) const {
  std::error_code ec;
  if (!std::filesystem::exists(p.path, ec)) {
    return infra::AppError::invalid_params("path does not exist: " + p.path);
  }
  CORVANE_RETURN_IF_ERROR(context.observer->watch(p.id, p.path, std::move(p.patterns)));
  return json{{"watching", p.id}};
}

Result<json> SourceUnwatchCommand::run(UnwatchParams p, const feature::AppContext& context,
                                       const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(context.observer->unwatch(p.id));
  return json{{"unwatched", p.id}};
}

Result<json> SourcePollCommand::execute(const json&, const feature::AppContext& context,
                                        const CallContext&) const {
  auto [events, watches] = context.observer->poll_with_watches();
  const bool knowledge_watched =
      std::any_of(watches.begin(), watches.end(), [](const infra::WatchInfo& w) {
        return w.id == TargetFolderSync::watch_id();
      });
  // The lock is released: a slow sync holds up no other watch command.
  if (knowledge_watched && !events.empty()) {
    auto folder = feature::knowledge::get_knowledge_base_path(*context.database);
    if (!folder.ok()) {
      // The drained events are already out of the queue; answering with them beats losing them.
      infra::log::warn(fmt::format(
          "source.poll: knowledge re-sync skipped, the knowledge folder could not be read: {}",
          folder.error().message()));
    } else if (*folder) {
      auto synced = TargetFolderSync(context.database).sync_folder(**folder, std::nullopt);
      if (!synced.ok()) {
        infra::log::debug(fmt::format("source.poll: knowledge re-sync failed: {}", synced.error().message()));
      }
    }
  }
  return codec::encode_json(events);
}

}  // namespace rpc::commands::source
