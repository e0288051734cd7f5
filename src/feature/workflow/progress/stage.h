#pragma once
// The stages of the workflow stream's progress lines, and the other entries of a run's action
// log, each named once here; the texts are the ones the host reads. The lines are written only,
// so a stage is always one of these.

#include <string_view>

#include "infra/codec/record_fwd.h"
#include "infra/codec/variants.h"

namespace feature::workflow::progress {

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

// The entries of a run's action log that no stream line reports; the others are filed under
// the stage of the event they mirror (a step's failure under Stage::StepFailed).
enum class ActionKind {
  // A step's prompts as sent (the prompt trace).
  StepPrompt,
  ApprovalRequested,
  RunComplete,
};
inline constexpr infra::codec::VariantTable<ActionKind, 3> kActionKindNames = {{
    {ActionKind::StepPrompt, "step_prompt"},
    {ActionKind::ApprovalRequested, "approval_requested"},
    {ActionKind::RunComplete, "run_complete"},
}};

constexpr std::string_view action_name(ActionKind v) {
  return infra::codec::variant_name(kActionKindNames, v);
}

}  // namespace feature::workflow::progress

namespace infra::codec {

template <>
struct Codec<feature::workflow::progress::Stage>
    : VariantCodec<feature::workflow::progress::Stage, feature::workflow::progress::kStageNames, "enum Stage"> {};

}  // namespace infra::codec
