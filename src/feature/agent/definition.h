#pragma once
// Agent definitions: a reusable configuration of one LLM-backed workflow step, and the list item
// of the agent catalog. Declared once with the shared record codec, which gives every form.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record_fwd.h"

namespace feature::agent {

// Where an "mcp" agent's step goes. Absent optional values are written as null.
struct McpTarget {
  std::string server_id;
  std::optional<std::string> tool_name;       // the engine calls "default" when none or empty
  std::optional<std::uint64_t> timeout_sec;   // the engine uses 600 when none
  static const infra::codec::Record<McpTarget>& record();
  bool operator==(const McpTarget&) const = default;
};

// The backend every reader fills in when `executionBackend` is absent.
std::string default_execution_backend();

struct AgentDefinition {
  std::string id;
  std::string name;
  std::string system_prompt;
  std::vector<std::string> skill_ids;
  std::vector<std::string> plugin_ids;
  std::string model;
  bool use_cloud = false;
  std::string execution_backend = default_execution_backend();  // exactly "mcp" routes to mcp_target
  std::optional<McpTarget> mcp_target;      // left out when none
  std::optional<std::string> mcp_approval;  // left out when none
  static const infra::codec::Record<AgentDefinition>& record();
  bool operator==(const AgentDefinition&) const = default;
};

// One item of the agent list: written only.
struct AgentSummary {
  std::string id;
  std::string name;
  std::string model;
  static const infra::codec::Record<AgentSummary>& record();
  bool operator==(const AgentSummary&) const = default;
};

}  // namespace feature::agent
