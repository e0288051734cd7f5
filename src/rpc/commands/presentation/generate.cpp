/*
 * Passes the decoded params to the presentation generator with the services it needs from the
 * context, and returns its result or its error unchanged.
 */
#include "rpc/commands/presentation/generate.h"

#include "feature/app_context.h"

namespace rpc::commands::presentation {

infra::Result<feature::presentation::GeneratedPresentation> PresentationGenerateCommand::run(
    PresentationGenerateParams p, const feature::AppContext& context, const CallContext& call) const {
  // call.cancel goes down with the request so that the generator can see a cancellation of this
  // call.
  CORVANE_ASSIGN_OR_RETURN(
      auto generated,
      feature::presentation::generate_presentation(p, context.supervisor(), context.output_locks(),
                                                   context.ollama(), call.cancel));
  return generated;
}

}  // namespace rpc::commands::presentation
