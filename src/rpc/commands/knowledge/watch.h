#pragma once
// knowledge.watch: keeps the knowledge folder in step as it changes.

#include "rpc/commands/knowledge/path_params.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::knowledge {

// KnowledgePathParams -> {"watching": path}. Saves path and pattern and replaces the knowledge
// watch; it does not sync.
class KnowledgeWatchCommand final : public ParamsCommand<KnowledgePathParams> {
 public:
  std::string_view method() const override { return "knowledge.watch"; }

 protected:
  infra::Result<nlohmann::json> run(KnowledgePathParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::knowledge
