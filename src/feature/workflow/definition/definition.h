#pragma once
// The workflow definition document: a chain of nodes joined by directed edges, with a version.
// The document enforces only its shape; what a runnable graph needs is the graph rules' job.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record_fwd.h"

namespace feature::workflow::definition {

// Where the host draws a node; never interpreted, may hold non-finite values read from YAML.
struct WorkflowNodePosition {
  double x = 0;
  double y = 0;
  static const infra::codec::Record<WorkflowNodePosition>& record();
  bool operator==(const WorkflowNodePosition&) const = default;
};

// A node's settings. Optional settings have no defaults: absent stays absent.
struct WorkflowNodeData {
  std::string label;
  std::optional<std::string> agent_id;
  std::optional<std::string> user_prompt_template;
  std::optional<std::string> tool_id;
  std::optional<std::map<std::string, std::string>> tool_params;
  std::optional<std::string> approval_timing;
  std::optional<std::uint32_t> loop_max_iterations;
  std::optional<std::string> loop_target_node_id;
  static const infra::codec::Record<WorkflowNodeData>& record();
  bool operator==(const WorkflowNodeData&) const = default;
};

struct WorkflowNode {
  std::string id;
  std::string type;  // any text; read as a kind by the graph rules
  WorkflowNodePosition position;
  WorkflowNodeData data;
  static const infra::codec::Record<WorkflowNode>& record();
  bool operator==(const WorkflowNode&) const = default;
};

struct WorkflowEdge {
  std::string id;
  std::string source;
  std::string target;
  static const infra::codec::Record<WorkflowEdge>& record();
  bool operator==(const WorkflowEdge&) const = default;
};

struct WorkflowDefinition {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::vector<WorkflowNode> nodes;
  std::vector<WorkflowEdge> edges;
  std::uint32_t version = 0;
  static const infra::codec::Record<WorkflowDefinition>& record();
  bool operator==(const WorkflowDefinition&) const = default;
};

// The list item: written only.
struct WorkflowSummary {
  std::string id;
  std::string name;
  std::uint64_t node_count = 0;
  static const infra::codec::Record<WorkflowSummary>& record();
};

}  // namespace feature::workflow::definition
