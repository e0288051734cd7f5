#pragma once
// Whether the workflow engine may call an outside MCP tool at once or must first stop for the
// host's approval.

#include <string_view>

namespace feature::workflow::delegation {

// "none": never; "all": always; any other policy (also "None", "ALL"): when the tool name
// looks destructive.
bool requires_mcp_approval(std::string_view policy, std::string_view tool_name);

// True when the lower-cased name contains one of run_terminal_cmd, git_commit, git_write,
// write, edit, delete, apply_patch.
bool is_destructive_tool_name(std::string_view tool_name);

}  // namespace feature::workflow::delegation
