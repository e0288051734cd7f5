#pragma once
// McpDelegatedTask: one workflow step handed to an outside assistant through the MCP server.
// Written only (the task file, the claim answer, the context resource): every key always, an
// absent optional value as null, in declaration order.

#include <cstdint>
#include <optional>
#include <string>

#include "feature/workflow/status.h"
#include "infra/codec/record_fwd.h"

namespace feature::workflow::delegation {

struct McpDelegatedTask {
  std::string run_id;
  std::string workflow_id;
  // The engine's index of the step; the checkpoint's next step index while the step waits.
  std::uint64_t step_index = 0;
  std::string node_id;
  std::string agent_id;
  std::string agent_name;
  std::string system_prompt;
  std::string user_prompt;
  std::string initial_input;
  std::string previous_output;
  std::optional<std::string> workspace_root;
  TaskStatus status = TaskStatus::Pending;
  std::optional<std::string> claimed_by;
  std::string created_at;
  std::string updated_at;

  bool operator==(const McpDelegatedTask&) const = default;
  static const infra::codec::Record<McpDelegatedTask>& record();
};

}  // namespace feature::workflow::delegation
