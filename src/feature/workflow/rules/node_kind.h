#pragma once
// How the graph rules and the engine read a node's `type` text and its approvalTiming setting.
// Both readings are exact and case-sensitive; the node keeps its texts unchanged.

#include <string>
#include <string_view>

#include "feature/workflow/definition/definition.h"

namespace feature::workflow::rules {

class WorkflowNodeKind {
 public:
  enum class Tag { Input, Output, Agent, Tool, Other };

  // "input", "output", "agent", "tool"; any other text is Other holding that text.
  static WorkflowNodeKind from_text(std::string_view text);

  Tag tag() const { return tag_; }
  // The text of an Other kind; empty for the four named kinds.
  const std::string& other_text() const { return other_; }

  bool operator==(const WorkflowNodeKind&) const = default;

 private:
  WorkflowNodeKind(Tag tag, std::string other) : tag_(tag), other_(std::move(other)) {}
  Tag tag_;
  std::string other_;
};

// Agent and Tool nodes run as steps; the others only take their place in the order.
bool is_executable_kind(const WorkflowNodeKind& kind);
bool is_executable_kind(WorkflowNodeKind::Tag tag);

enum class ApprovalTiming { None, Before, After, Both };

// "before", "after", "both"; every other text is None.
ApprovalTiming approval_timing_from_text(std::string_view text);
bool requires_before(ApprovalTiming timing);
bool requires_after(ApprovalTiming timing);

// The node's approvalTiming setting; an absent setting gives None.
ApprovalTiming node_approval_timing(const definition::WorkflowNode& node);

}  // namespace feature::workflow::rules
