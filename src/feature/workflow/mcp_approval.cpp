/*
 * Decides whether an MCP tool call needs approval: "none" and "all" settle it outright, and every
 * other policy value falls back to the tool's name.
 */
#include "feature/workflow/mcp_approval.h"

#include <array>
#include <string>

namespace feature::workflow {

bool requires_mcp_approval(std::string_view policy, std::string_view tool_name) {
  if (policy == "none") return false;
  if (policy == "all") return true;
  return is_destructive_tool_name(tool_name);
}

bool is_destructive_tool_name(std::string_view tool_name) {
  static constexpr std::array<std::string_view, 7> kMarks = {
      "run_terminal_cmd", "git_commit", "git_write", "write", "edit", "delete", "apply_patch"};
  std::string lower(tool_name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Marks match anywhere in the lowered name, so "File_Rewrite" counts because it contains
  // "write".
  for (std::string_view mark : kMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return false;
}

}  // namespace feature::workflow
