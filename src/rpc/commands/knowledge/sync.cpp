/*
 * Runs a sync of the knowledge folder and reports how many documents it counted.
 */
#include "rpc/commands/knowledge/sync.h"

#include <cstdint>

#include "feature/app_context.h"
#include "feature/knowledge/knowledge.h"
#include "rpc/commands/results.h"

namespace rpc::commands::knowledge {

infra::Result<Synced> KnowledgeSyncCommand::run(KnowledgePathParams p,
                                                const feature::AppContext& context,
                                                const CallContext&) const {
  // An error leaves run here; a count of 12 goes on to become {"synced": 12}.
  CORVANE_ASSIGN_OR_RETURN(std::uint64_t count, feature::knowledge::sync_knowledge_folder(
                                                    context.shared_database(), p.path, p.task_id_pattern));
  return one_member<"synced">(count);
}

}  // namespace rpc::commands::knowledge
