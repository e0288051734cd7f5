#pragma once
// knowledge.sync: chooses the knowledge folder and mirrors its task documents into storage.

#include "rpc/commands/knowledge/path_params.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::knowledge {

// KnowledgePathParams -> {"synced": count}. The path and a given pattern are saved before the
// folder is looked at.
class KnowledgeSyncCommand final : public ParamsCommand<KnowledgePathParams> {
 public:
  std::string_view method() const override { return "knowledge.sync"; }

 protected:
  infra::Result<nlohmann::json> run(KnowledgePathParams params, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::knowledge
