#pragma once
// The run record and its step runs: what the system keeps of one execution of a workflow. Plain
// values; storage keeps the compact JSON text, the run commands return the JSON value (keys
// sorted), the checkpoint carries the step runs as pretty text. Every form comes from the
// record tables below (infra::codec::encode_json_text, decode_json_text, encode_json, ...).

#include <optional>
#include <string>
#include <vector>

#include "feature/workflow/status.h"
#include "infra/codec/record.h"

namespace feature::workflow::runs {

struct WorkflowStepRun {
  std::string node_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> agent_name;
  std::optional<std::string> tool_id;
  std::optional<std::string> tool_name;
  AnyStepStatus status;
  std::string input;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;

  bool operator==(const WorkflowStepRun&) const = default;
  static const infra::codec::Record<WorkflowStepRun>& record();
};

// A step run with a tool id was a tool's; any other an agent's.
inline StepKind step_kind(const WorkflowStepRun& step) {
  return step.tool_id ? StepKind::Tool : StepKind::Agent;
}

struct WorkflowRun {
  // A version 4 UUID; names the run folder and keys the stored row.
  std::string id;
  std::string workflow_id;
  std::optional<std::string> task_id;
  AnyRunStatus status;
  std::string initial_input;
  std::vector<WorkflowStepRun> steps;
  // RFC 3339 UTC; the run list orders by the text of updated_at.
  std::string created_at;
  std::string updated_at;
  std::optional<bool> has_checkpoint;

  bool operator==(const WorkflowRun&) const = default;
  static const infra::codec::Record<WorkflowRun>& record();
};

}  // namespace feature::workflow::runs
