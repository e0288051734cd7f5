#pragma once
// The stages of the workflow stream's progress lines, each named once here; the texts are the
// ones the host reads. The lines are written only, so a stage is always one of these.

#include <string_view>

#include "infra/codec/record_fwd.h"
#include "infra/codec/variants.h"

namespace feature::workflow {

enum class Stage {
  RunStart,
  StepStart,
  StepComplete,
  StepFailed,
  ModelSwap,
  AwaitingApproval,
  AwaitingExternal,
};
inline constexpr infra::codec::VariantTable<Stage, 7> kStageNames = {{
    {Stage::RunStart, "run_start"},
    {Stage::StepStart, "step_start"},
    {Stage::StepComplete, "step_complete"},
    {Stage::StepFailed, "step_failed"},
    {Stage::ModelSwap, "model_swap"},
    {Stage::AwaitingApproval, "awaiting_approval"},
    {Stage::AwaitingExternal, "awaiting_external"},
}};

constexpr std::string_view stage_name(Stage v) { return infra::codec::variant_name(kStageNames, v); }

}  // namespace feature::workflow

namespace infra::codec {

template <>
struct Codec<feature::workflow::Stage>
    : VariantCodec<feature::workflow::Stage, feature::workflow::kStageNames, "enum Stage"> {};

}  // namespace infra::codec
