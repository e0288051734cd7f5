#pragma once
// The statuses of runs, steps, delegated steps and approvals, and the kinds of steps, each named
// once here. Run, step
// and approval statuses are read back from files and rows, where a text may name no variant (an
// older run, a hand-made checkpoint): those are Any... values that keep such a text as it is.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "infra/codec/record_fwd.h"
#include "infra/codec/variants.h"

namespace feature::workflow {

enum class RunStatus { Running, Completed, Failed, Paused, AwaitingApproval, AwaitingExternal };
inline constexpr infra::codec::VariantTable<RunStatus, 6> kRunStatusNames = {{
    {RunStatus::Running, "running"},
    {RunStatus::Completed, "completed"},
    {RunStatus::Failed, "failed"},
    {RunStatus::Paused, "paused"},
    {RunStatus::AwaitingApproval, "awaiting_approval"},
    {RunStatus::AwaitingExternal, "awaiting_external"},
}};
using AnyRunStatus = infra::codec::OpenVariant<RunStatus, kRunStatusNames>;

// Running is only ever an action-log status (a step under way); a step run ends in one of
// the others.
enum class StepStatus { Running, Completed, Failed, AwaitingMcpApproval, AwaitingExternal };
inline constexpr infra::codec::VariantTable<StepStatus, 5> kStepStatusNames = {{
    {StepStatus::Running, "running"},
    {StepStatus::Completed, "completed"},
    {StepStatus::Failed, "failed"},
    {StepStatus::AwaitingMcpApproval, "awaiting_mcp_approval"},
    {StepStatus::AwaitingExternal, "awaiting_external"},
}};
using AnyStepStatus = infra::codec::OpenVariant<StepStatus, kStepStatusNames>;

// What a parked run waits to have approved: the node before it runs, its output after, or the
// MCP tool call it is about to make.
enum class ApprovalPhase { Before, After, McpTool };
inline constexpr infra::codec::VariantTable<ApprovalPhase, 3> kApprovalPhaseNames = {{
    {ApprovalPhase::Before, "before"},
    {ApprovalPhase::After, "after"},
    {ApprovalPhase::McpTool, "mcp_tool"},
}};
using AnyApprovalPhase = infra::codec::OpenVariant<ApprovalPhase, kApprovalPhaseNames>;

// A delegated step's record is written only, so its status is always one of these.
enum class TaskStatus { Pending, Claimed, Completed, Failed };
inline constexpr infra::codec::VariantTable<TaskStatus, 4> kTaskStatusNames = {{
    {TaskStatus::Pending, "pending"},
    {TaskStatus::Claimed, "claimed"},
    {TaskStatus::Completed, "completed"},
    {TaskStatus::Failed, "failed"},
}};

// What answered a step: an agent (a model or an outside MCP tool) or a tool command. The action
// log files a step's entries under it, and outputs/ names a step's file with it.
enum class StepKind { Agent, Tool };
inline constexpr infra::codec::VariantTable<StepKind, 2> kStepKindNames = {{
    {StepKind::Agent, "agent"},
    {StepKind::Tool, "tool"},
}};

// How a run's stream ends (the done event's status).
enum class RunEnd { Completed, Failed, Cancelled, AwaitingApproval, AwaitingExternal };
inline constexpr infra::codec::VariantTable<RunEnd, 5> kRunEndNames = {{
    {RunEnd::Completed, "completed"},
    {RunEnd::Failed, "failed"},
    {RunEnd::Cancelled, "cancelled"},
    {RunEnd::AwaitingApproval, "awaiting_approval"},
    {RunEnd::AwaitingExternal, "awaiting_external"},
}};

// The texts files, rows and events carry.
constexpr std::string_view status_name(RunStatus v) { return infra::codec::variant_name(kRunStatusNames, v); }
constexpr std::string_view status_name(StepStatus v) { return infra::codec::variant_name(kStepStatusNames, v); }
constexpr std::string_view status_name(ApprovalPhase v) {
  return infra::codec::variant_name(kApprovalPhaseNames, v);
}
constexpr std::string_view status_name(TaskStatus v) { return infra::codec::variant_name(kTaskStatusNames, v); }
constexpr std::string_view status_name(RunEnd v) { return infra::codec::variant_name(kRunEndNames, v); }
constexpr std::string_view kind_name(StepKind v) { return infra::codec::variant_name(kStepKindNames, v); }

}  // namespace feature::workflow

namespace infra::codec {

template <>
struct Codec<feature::workflow::AnyRunStatus> : OpenVariantCodec<feature::workflow::AnyRunStatus> {};
template <>
struct Codec<feature::workflow::AnyStepStatus> : OpenVariantCodec<feature::workflow::AnyStepStatus> {};
template <>
struct Codec<feature::workflow::AnyApprovalPhase>
    : OpenVariantCodec<feature::workflow::AnyApprovalPhase> {};
template <>
struct Codec<feature::workflow::TaskStatus>
    : VariantCodec<feature::workflow::TaskStatus, feature::workflow::kTaskStatusNames,
                   "enum TaskStatus"> {};
template <>
struct Codec<feature::workflow::StepKind>
    : VariantCodec<feature::workflow::StepKind, feature::workflow::kStepKindNames, "enum StepKind"> {};
template <>
struct Codec<feature::workflow::RunEnd>
    : VariantCodec<feature::workflow::RunEnd, feature::workflow::kRunEndNames, "enum RunEnd"> {};

}  // namespace infra::codec
