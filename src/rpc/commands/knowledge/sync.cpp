#include "rpc/commands/knowledge/sync.h"

#include "feature/app_context.h"
#include "feature/knowledge/knowledge.h"
#include "rpc/commands/results.h"

namespace rpc::commands::knowledge {

namespace codec = infra::codec;
using infra::Result;
using nlohmann::json;

const codec::Record<KnowledgePathParams>& KnowledgePathParams::record() {
  static const codec::Record<KnowledgePathParams> r{"KnowledgePathParams", {
      codec::path_field(codec::required("path", &KnowledgePathParams::path), codec::kNotADirectory),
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
  CORVANE_ASSIGN_OR_RETURN(auto document,
                           feature::knowledge::read_task_context(context.database, p.task_id));
  return codec::encode_json(document);
}

Result<json> KnowledgeSyncCommand::run(KnowledgePathParams p, const feature::AppContext& context,
                                       const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::uint64_t count, feature::knowledge::sync_knowledge_folder(
                                                    context.database, p.path, p.task_id_pattern));
  return one_member<"synced">(count);
}

Result<json> KnowledgeWatchCommand::run(KnowledgePathParams p, const feature::AppContext& context,
                                        const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(feature::knowledge::watch_knowledge_folder(
      context.database, *context.observer, p.path, p.task_id_pattern));
  return one_member<"watching">(std::move(p.path));
}

}  // namespace rpc::commands::knowledge
