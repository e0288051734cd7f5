/*
 * Passes the decoded request, the context's Ollama access and the cancel token to the knowledge
 * map generator, and returns the map or the generator's error.
 */
#include "rpc/commands/infographic/notebook_lm.h"

#include "feature/app_context.h"

namespace rpc::commands::infographic {

infra::Result<feature::infographic::KnowledgeMap> InfographicNotebookLmCommand::run(
    InfographicNotebookLmParams p, const feature::AppContext& context, const CallContext& call) const {
  CORVANE_ASSIGN_OR_RETURN(
      auto map, feature::infographic::generate_knowledge_map(p, context.ollama(), call.cancel));
  return map;
}

}  // namespace rpc::commands::infographic
