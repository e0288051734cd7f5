#include "rpc/commands/knowledge/sync.h"

#include <filesystem>

#include "feature/knowledge/knowledge.h"
#include "feature/app_context.h"
#include "infra/observer.h"
#include "infra/storage/provider.h"

namespace rpc::commands::veyra::sync {

namespace codec = infra::codec;
using feature::knowledge::TargetFolderSync;
using infra::Result;
using nlohmann::json;

namespace {

// Refuses a pattern that does not compile before anything is saved: a sync with it would
// match nothing and delete every stored task document.
infra::Status check_pattern(const KnowledgePathParams& p) {
  if (p.task_id_pattern) {
    CORVANE_RETURN_IF_ERROR(feature::knowledge::check_task_pattern(*p.task_id_pattern));
  }
  return infra::ok_status();
}

// Saves the folder and, when given, the pattern: what a later re-sync reads.
infra::Status save_choice(const infra::AppContext& context, TargetFolderSync& sync,
                          const KnowledgePathParams& p) {
  CORVANE_RETURN_IF_ERROR(context.storage->set_knowledge_base_path(p.path));
  if (p.task_id_pattern) CORVANE_RETURN_IF_ERROR(sync.store_task_pattern(*p.task_id_pattern));
  return infra::ok_status();
}

}  // namespace

const codec::Record<KnowledgePathParams>& KnowledgePathParams::record() {
  static const codec::Record<KnowledgePathParams> r{"KnowledgePathParams", {
      codec::required("path", &KnowledgePathParams::path),
      codec::optional("taskIdPattern", &KnowledgePathParams::task_id_pattern),
  }};
  return r;
}

const codec::Record<TaskContextParams>& TaskContextParams::record() {
  static const codec::Record<TaskContextParams> r{
      "TaskContextParams", {codec::required("taskId", &TaskContextParams::task_id)}};
  return r;
}

Result<json> GetTaskContextCommand::run(TaskContextParams p, const infra::AppContext& context,
                                        const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> folder,
                           context.storage->get_knowledge_base_path());
  CORVANE_ASSIGN_OR_RETURN(feature::knowledge::TaskDocument document,
                           TargetFolderSync(context.storage).get_task_context(folder, p.task_id));
  return codec::encode_json(document);
}

Result<json> KnowledgeSyncCommand::run(KnowledgePathParams p, const infra::AppContext& context,
                                       const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(check_pattern(p));
  TargetFolderSync sync(context.storage);
  CORVANE_RETURN_IF_ERROR(save_choice(context, sync, p));
  CORVANE_ASSIGN_OR_RETURN(std::uint64_t count, sync.sync_folder(p.path, p.task_id_pattern));
  return json{{"synced", count}};
}

Result<json> KnowledgeWatchCommand::run(KnowledgePathParams p, const infra::AppContext& context,
                                        const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(check_pattern(p));
  std::error_code ec;
  if (!std::filesystem::is_directory(p.path, ec)) {
    return infra::AppError::invalid_params("not a directory: " + p.path);
  }
  TargetFolderSync sync(context.storage);
  CORVANE_RETURN_IF_ERROR(save_choice(context, sync, p));
  CORVANE_RETURN_IF_ERROR(context.observer->replace(std::string(TargetFolderSync::watch_id()),
                                                    p.path, {"*.md"}));
  return json{{"watching", p.path}};
}

const codec::Record<MapParams>& MapParams::record() {
  static const codec::Record<MapParams> r{"MapParams", {
      codec::required("path", &MapParams::path),
      codec::optional("options", &MapParams::options),
      codec::defaulted("renderDepth", &MapParams::render_depth),
      codec::defaulted("dirsOnly", &MapParams::dirs_only),
  }};
  return r;
}

Result<json> GetProjectMapCommand::run(MapParams p, const infra::AppContext&,
                                       const CallContext&) const {
  namespace analyzer = feature::analyzer;
  // The scan refuses a path that is no folder with "not a directory: " and the path as given.
  CORVANE_ASSIGN_OR_RETURN(
      analyzer::mermaid::ProjectMapResult map,
      analyzer::mermaid::ProjectAnalyzer::generate_mermaid_tree(
          p.path, analyzer::map_scan_options(p.options.value_or(analyzer::ScanOptions{})), p.render_depth,
          p.dirs_only));
  return codec::encode_json(map);
}

}  // namespace rpc::commands::veyra::sync
