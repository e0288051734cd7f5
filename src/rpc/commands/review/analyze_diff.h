/*
 * Declares the request and answer types of a command that works on diff files sent by the caller.
 * The params are decoded through their record and handed to run(), whose answer is a single
 * "complexityWarnings" member.
 */
#pragma once
// review.analyze_diff: complexity warnings for the functions added by a diff the host already has.

#include <cstdint>
#include <optional>
#include <vector>

#include "feature/graph/complexity.h"
#include "feature/review/gateway.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::review {

struct AnalyzeDiffParams {
  std::vector<feature::review::gateway::DiffFile> files;
  // Stays an optional through run(), which passes it on unfilled, so the default is applied by the
  // analysis and not here.
  std::optional<std::uint32_t> complexity_threshold;  // absent or null: 10

  static const infra::codec::Record<AnalyzeDiffParams>& record();
};

using DiffWarnings =
    OneMember<"complexityWarnings", std::vector<feature::graph::complexity::ComplexityWarning>>;

class ReviewAnalyzeDiffCommand final : public ParamsCommand<AnalyzeDiffParams, DiffWarnings> {
 public:
  std::string_view method() const override { return "review.analyze_diff"; }

 protected:
  // The params come by value so that run() can move the files out of them.
  infra::Result<DiffWarnings> run(AnalyzeDiffParams p, const feature::AppContext& context,
                                  const CallContext& call) const override;
};

}  // namespace rpc::commands::review
