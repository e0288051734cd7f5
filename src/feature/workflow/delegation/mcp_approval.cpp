/*
 * Decides from a policy string and a tool name whether a call needs approval, falling back to name
 * matching when the policy is neither of the two fixed words.
 */
#include "feature/workflow/delegation/mcp_approval.h"

#include <array>
#include <string>

#include "infra/codec/ascii.h"

namespace feature::workflow::delegation {

bool requires_mcp_approval(std::string_view policy, std::string_view tool_name) {
  if (policy == "none") return false;
  if (policy == "all") return true;
  return is_destructive_tool_name(tool_name);
}

bool is_destructive_tool_name(std::string_view tool_name) {
  static constexpr std::array<std::string_view, 7> kMarks = {
      "run_terminal_cmd", "git_commit", "git_write", "write", "edit", "delete", "apply_patch"};
  const std::string lower = infra::codec::ascii_lowercase(tool_name);
  for (std::string_view mark : kMarks) {
    // A mark may sit anywhere in the name: "MultiEdit" becomes "multiedit", which contains "edit".
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace feature::workflow::delegation
