/*
 * Maps a node's type and approval texts onto enums by exact comparison and answers the yes/no
 * questions asked of those enums; neither reading can fail, since each ends in a fallback value.
 */
#include "feature/workflow/rules/node_kind.h"

namespace feature::workflow::rules {

WorkflowNodeKind WorkflowNodeKind::from_text(std::string_view text) {
  if (text == "input") return {Tag::Input, {}};
  if (text == "output") return {Tag::Output, {}};
  if (text == "agent") return {Tag::Agent, {}};
  if (text == "tool") return {Tag::Tool, {}};
  // Keeping the text makes two different unknown types compare unequal. "Agent" with a capital
  // also ends here, so such a node is not executable.
  return {Tag::Other, std::string(text)};
}

bool is_executable_kind(WorkflowNodeKind::Tag tag) {
  return tag == WorkflowNodeKind::Tag::Agent || tag == WorkflowNodeKind::Tag::Tool;
}

bool is_executable_kind(const WorkflowNodeKind& kind) { return is_executable_kind(kind.tag()); }

ApprovalTiming approval_timing_from_text(std::string_view text) {
  if (text == "before") return ApprovalTiming::Before;
  if (text == "after") return ApprovalTiming::After;
  if (text == "both") return ApprovalTiming::Both;
  return ApprovalTiming::None;
}

bool requires_before(ApprovalTiming timing) {
  return timing == ApprovalTiming::Before || timing == ApprovalTiming::Both;
}

bool requires_after(ApprovalTiming timing) {
  return timing == ApprovalTiming::After || timing == ApprovalTiming::Both;
}

ApprovalTiming node_approval_timing(const definition::WorkflowNode& node) {
  // "none" matches none of the compared texts, so an absent setting falls through to None.
  return approval_timing_from_text(node.data.approval_timing.value_or("none"));
}

}  // namespace feature::workflow::rules
