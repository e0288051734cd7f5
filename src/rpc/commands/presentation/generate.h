#pragma once
// presentation.generate: a ready slide deck, or a document a model drafts one from, as Marp
// markdown, and optionally as a PowerPoint file made by the outside renderer.

#include <string_view>

#include "feature/presentation/generate.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::presentation {

using feature::presentation::PresentationGenerateParams;

// PresentationGenerateParams -> GeneratedPresentation
class PresentationGenerateCommand final
    : public ParamsCommand<PresentationGenerateParams, feature::presentation::GeneratedPresentation> {
 public:
  std::string_view method() const override { return "presentation.generate"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the drafting model and the renderer

 protected:
  infra::Result<feature::presentation::GeneratedPresentation> run(PresentationGenerateParams p,
                                                                  const feature::AppContext& context,
                                                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::presentation
