/*
 * Ties the camel-case keys of an agent definition, its MCP target and its list item to struct
 * members. Each table is a function-local static, built on the first call and handed out by
 * reference, so all later reads and writes share it.
 */
#include "feature/agent/definition.h"

#include "infra/codec/record.h"

namespace feature::agent {

namespace codec = infra::codec;

// The member initializer of execution_backend calls this too, so a definition built in code starts
// with the same backend as one read without the key.
std::string default_execution_backend() { return "ollama"; }

const codec::Record<McpTarget>& McpTarget::record() {
  // A target holding only a server id is still written with three keys, toolName and timeoutSec
  // being null.
  static const codec::Record<McpTarget> r{
      "McpTarget",
      {
          codec::required("serverId", &McpTarget::server_id),
          codec::optional("toolName", &McpTarget::tool_name, codec::Absent::write_null),
          codec::optional("timeoutSec", &McpTarget::timeout_sec, codec::Absent::write_null),
      }};
  return r;
}

const codec::Record<AgentDefinition>& AgentDefinition::record() {
  // mcpTarget and mcpApproval are declared without write_null, so a none drops the key, unlike the
  // optional keys inside McpTarget.
  static const codec::Record<AgentDefinition> r{
      "AgentDefinition",
      {
          codec::required("id", &AgentDefinition::id),
          codec::required("name", &AgentDefinition::name),
          codec::required("systemPrompt", &AgentDefinition::system_prompt),
          // Only the optional keys below read null as none, in a file and in agent.publish.
          codec::null_refused(codec::defaulted("skillIds", &AgentDefinition::skill_ids)),
          codec::null_refused(codec::defaulted("pluginIds", &AgentDefinition::plugin_ids)),
          codec::required("model", &AgentDefinition::model),
          codec::null_refused(codec::defaulted("useCloud", &AgentDefinition::use_cloud)),
          codec::null_refused(codec::defaulted("executionBackend", &AgentDefinition::execution_backend)),
          codec::optional("mcpTarget", &AgentDefinition::mcp_target),
          codec::optional("mcpApproval", &AgentDefinition::mcp_approval),
      }};
  return r;
}

// The store fills this struct by position as id, name, model. All three are strings, so reordering
// the members would swap values without a compile error.
const codec::Record<AgentSummary>& AgentSummary::record() {
  static const codec::Record<AgentSummary> r{
      "AgentSummary",
      {
          codec::required("id", &AgentSummary::id),
          codec::required("name", &AgentSummary::name),
          codec::required("model", &AgentSummary::model),
      }};
  return r;
}

}  // namespace feature::agent
