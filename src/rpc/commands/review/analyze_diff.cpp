#include "rpc/commands/review/analyze_diff.h"

#include <exception>

#include "feature/graph/complexity.h"

namespace rpc::commands::review {

namespace codec = infra::codec;

inline constexpr std::string_view kAstTaskFailed = "ast task failed: ";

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
  const std::uint32_t threshold = p.complexity_threshold.value_or(kDefaultComplexityThreshold);
  std::vector<feature::graph::complexity::ComplexityWarning> warnings;
  try {
    warnings = feature::graph::complexity::analyze_diff_patches(p.files, threshold);
  } catch (const std::exception& e) {
    return infra::AppError::internal(std::string(kAstTaskFailed) + e.what());
  }
  nlohmann::json result;
  result["complexityWarnings"] = codec::encode_json(warnings);
  return result;
}

}  // namespace rpc::commands::review
