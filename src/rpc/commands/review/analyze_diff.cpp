/*
 * Turns the files of a request's diff into patches, has them analyzed for complexity and answers
 * with the warnings under one key. An error from the analysis becomes the command's error.
 */
#include "rpc/commands/review/analyze_diff.h"

#include "feature/graph/complexity.h"
#include "feature/review/pipeline.h"
#include "rpc/commands/results.h"

namespace rpc::commands::review {

namespace codec = infra::codec;
using feature::graph::complexity::ComplexityWarning;

const codec::Record<AnalyzeDiffParams>& AnalyzeDiffParams::record() {
  static const codec::Record<AnalyzeDiffParams> r{"AnalyzeDiffParams", {
      codec::required("files", &AnalyzeDiffParams::files),
      codec::optional("complexityThreshold", &AnalyzeDiffParams::complexity_threshold),
  }};
  return r;
}

infra::Result<DiffWarnings> ReviewAnalyzeDiffCommand::run(AnalyzeDiffParams p,
                                                          const feature::AppContext&,
                                                          const CallContext&) const {
  // Moving p.files leaves p.complexity_threshold untouched, so the two arguments may be evaluated
  // in either order.
  CORVANE_ASSIGN_OR_RETURN(std::vector<ComplexityWarning> warnings,
                           feature::graph::complexity::analyze_diff(
                               feature::review::pipeline::file_patches(std::move(p.files)),
                               p.complexity_threshold));
  // The key must match the one in DiffWarnings, since it is part of the returned type.
  return one_member<"complexityWarnings">(std::move(warnings));
}

}  // namespace rpc::commands::review
