#include "rpc/commands/review/analyze_diff.h"

#include "feature/graph/complexity.h"

namespace rpc::commands::review {

namespace codec = infra::codec;
using feature::graph::complexity::ComplexityWarning;

namespace {

struct DiffAnalysis {
  std::vector<ComplexityWarning> complexity_warnings;
  static const codec::Record<DiffAnalysis>& record() {
    static const codec::Record<DiffAnalysis> r{
        "DiffAnalysis", {codec::required("complexityWarnings", &DiffAnalysis::complexity_warnings)}};
    return r;
  }
};

}  // namespace

const codec::Record<AnalyzeDiffParams>& AnalyzeDiffParams::record() {
  static const codec::Record<AnalyzeDiffParams> r{"AnalyzeDiffParams", {
      codec::required("files", &AnalyzeDiffParams::files),
      codec::optional("complexityThreshold", &AnalyzeDiffParams::complexity_threshold),
  }};
  return r;
}

infra::Result<nlohmann::json> ReviewAnalyzeDiffCommand::run(AnalyzeDiffParams p,
                                                            const feature::AppContext&,
                                                            const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::vector<ComplexityWarning> warnings,
                           feature::graph::complexity::analyze_diff(p.files, p.complexity_threshold));
  return codec::encode_json(DiffAnalysis{std::move(warnings)});
}

}  // namespace rpc::commands::review
