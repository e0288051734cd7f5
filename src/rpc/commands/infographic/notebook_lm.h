#pragma once
// infographic.notebook_lm: a ready infographic, or material a model drafts one from, as
// knowledge-map markdown.

#include <string_view>

#include "feature/infographic/generate.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::infographic {

using feature::infographic::InfographicNotebookLmParams;

// InfographicNotebookLmParams -> KnowledgeMap
class InfographicNotebookLmCommand final
    : public ParamsCommand<InfographicNotebookLmParams, feature::infographic::KnowledgeMap> {
 public:
  std::string_view method() const override { return "infographic.notebook_lm"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the drafting model

 protected:
  infra::Result<feature::infographic::KnowledgeMap> run(InfographicNotebookLmParams p,
                                                        const feature::AppContext& context,
                                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::infographic
