#pragma once
// knowledge.watch: keeps the knowledge folder in step as it changes.

#include <string>

#include "rpc/commands/knowledge/path_params.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::knowledge {

using Watching = OneMember<"watching", std::string>;

// KnowledgePathParams -> {"watching": path}. Saves path and pattern and replaces the knowledge
// watch; it does not sync.
class KnowledgeWatchCommand final : public ParamsCommand<KnowledgePathParams, Watching> {
 public:
  std::string_view method() const override { return "knowledge.watch"; }

 protected:
  infra::Result<Watching> run(KnowledgePathParams params, const feature::AppContext& context,
                              const CallContext& call) const override;
};

}  // namespace rpc::commands::knowledge
