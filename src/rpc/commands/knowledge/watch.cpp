/*
 * Sets up the watch on the knowledge folder through the context's observer, then answers with the
 * folder's path.
 */
#include "rpc/commands/knowledge/watch.h"

#include "feature/app_context.h"
#include "feature/knowledge/knowledge.h"
#include "rpc/commands/results.h"

namespace rpc::commands::knowledge {

infra::Result<Watching> KnowledgeWatchCommand::run(KnowledgePathParams p,
                                                   const feature::AppContext& context,
                                                   const CallContext&) const {
  CORVANE_RETURN_IF_ERROR(feature::knowledge::watch_knowledge_folder(
      context.shared_database(), context.observer(), p.path, p.task_id_pattern));
  // The path is moved out only now, because the watch call above still reads it.
  return one_member<"watching">(std::move(p.path));
}

}  // namespace rpc::commands::knowledge
