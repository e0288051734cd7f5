#include "rpc/commands/knowledge/sync.h"

#include <filesystem>

#include "feature/app_context.h"
#include "feature/knowledge/knowledge.h"
#include "feature/knowledge/task_documents.h"
#include "infra/observer.h"

namespace rpc::commands::knowledge {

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
infra::Status save_choice(const feature::AppContext& context, TargetFolderSync& sync,
                          const KnowledgePathParams& p) {
  CORVANE_RETURN_IF_ERROR(feature::knowledge::set_knowledge_base_path(*context.database, p.path));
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

Result<json> GetTaskContextCommand::run(TaskContextParams p, const feature::AppContext& context,
                                        const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> folder,
                           feature::knowledge::get_knowledge_base_path(*context.database));
  CORVANE_ASSIGN_OR_RETURN(feature::knowledge::TaskDocument document,
                           TargetFolderSync(context.database).get_task_context(folder, p.task_id));
  return codec::encode_json(document);
}

Result<json> KnowledgeSyncCommand::run(KnowledgePathParams p, const feature::AppContext& context,
                                       const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(check_pattern(p));
  TargetFolderSync sync(context.database);
  CORVANE_RETURN_IF_ERROR(save_choice(context, sync, p));
  CORVANE_ASSIGN_OR_RETURN(std::uint64_t count, sync.sync_folder(p.path, p.task_id_pattern));
  return json{{"synced", count}};
}

Result<json> KnowledgeWatchCommand::run(KnowledgePathParams p, const feature::AppContext& context,
                                        const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(check_pattern(p));
  std::error_code ec;
  if (!std::filesystem::is_directory(p.path, ec)) {
    return infra::AppError::invalid_params("not a directory: " + p.path);
  }
  TargetFolderSync sync(context.database);
  CORVANE_RETURN_IF_ERROR(save_choice(context, sync, p));
  CORVANE_RETURN_IF_ERROR(context.observer->replace(std::string(TargetFolderSync::watch_id()),
                                                    p.path, {"*.md"}));
  return json{{"watching", p.path}};
}

}  // namespace rpc::commands::knowledge
