#pragma once
// knowledge.sync: chooses the knowledge folder and mirrors its task documents into storage.

#include <cstdint>

#include "rpc/commands/knowledge/path_params.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::knowledge {

using Synced = OneMember<"synced", std::uint64_t>;

// KnowledgePathParams -> {"synced": count}. The path and a given pattern are saved before the
// folder is looked at.
class KnowledgeSyncCommand final : public ParamsCommand<KnowledgePathParams, Synced> {
 public:
  std::string_view method() const override { return "knowledge.sync"; }

 protected:
  infra::Result<Synced> run(KnowledgePathParams params, const feature::AppContext& context,
                            const CallContext& call) const override;
};

}  // namespace rpc::commands::knowledge
