#include "app/mcp/resources.h"

#include <string>
#include <utility>

#include "app/mcp/errors.h"
#include "app/mcp/step_index.h"
#include "feature/agent/store.h"
#include "feature/app_context.h"
#include "feature/workflow/delegation.h"
#include "feature/workflow/store.h"
#include "infra/codec/quoted.h"
#include "infra/codec/record.h"

namespace app::mcp {

namespace codec = infra::codec;
namespace wf = feature::workflow;
using infra::Result;
using infra::mcp::ReadResourceResult;

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kYaml = "application/yaml";

ReadResourceResult contents(std::string_view uri, std::string_view mime, std::string text) {
  return {{{std::string(uri), std::string(mime), std::move(text)}}};
}

}  // namespace

infra::mcp::ListResourcesResult list_resources(const feature::AppContext& ctx) {
  infra::mcp::ListResourcesResult out;
  for (const wf::McpDelegatedTask& task : wf::offered_tasks(ctx, *ctx.mcp_state)) {
    out.resources.push_back({wf::context_uri(task.run_id, task.step_index),
                             task.agent_name + " step " + std::to_string(task.step_index),
                             "Delegated workflow step for agent " + task.agent_id, std::string(kJson)});
  }
  return out;
}

infra::mcp::ListResourceTemplatesResult list_resource_templates() {
  return {{
      {"orvik://agents/{id}", "Agent definition", "CorvaneOrvik agent YAML", std::string(kYaml)},
      {"orvik://workflows/{id}", "Workflow definition", "CorvaneOrvik workflow YAML", std::string(kYaml)},
      {"orvik://runs/{runId}/steps/{index}/context", "Delegated step context",
       "Prompt and context for a delegated MCP step", std::string(kJson)},
  }};
}

Result<ReadResourceResult> read_resource(const feature::AppContext& ctx, std::string_view uri) {
  constexpr std::string_view kAgents = "orvik://agents/";
  constexpr std::string_view kWorkflows = "orvik://workflows/";
  constexpr std::string_view kRuns = "orvik://runs/";
  constexpr std::string_view kContext = "/context";
  constexpr std::string_view kSteps = "/steps/";

  if (uri.starts_with(kAgents)) {
    const std::string id(uri.substr(kAgents.size()));
    auto agent = feature::agent::get_agent(id, feature::agent::AgentStoreParams{});
    if (!agent.ok()) return failed(agent.error());
    if (!*agent) return refuse("agent not found: " + infra::codec::quoted_value(id));
    return contents(uri, kYaml, codec::encode_yaml(**agent));
  }
  if (uri.starts_with(kWorkflows)) {
    const std::string id(uri.substr(kWorkflows.size()));
    auto workflow = feature::workflow::get_workflow(id, feature::workflow::WorkflowStoreParams{});
    if (!workflow.ok()) return failed(workflow.error());
    if (!*workflow) return refuse("workflow not found: " + infra::codec::quoted_value(id));
    return contents(uri, kYaml, codec::encode_yaml(**workflow));
  }
  if (uri.starts_with(kRuns) && uri.ends_with(kContext)) {
    std::string_view rest = uri;
    while (rest.starts_with(kRuns)) rest.remove_prefix(kRuns.size());
    while (rest.ends_with(kContext)) rest.remove_suffix(kContext.size());
    const std::size_t at = rest.find(kSteps);
    if (at != std::string_view::npos && rest.find(kSteps, at + kSteps.size()) == std::string_view::npos) {
      const std::string run_id(rest.substr(0, at));
      auto index = parse_step_index(rest.substr(at + kSteps.size()));
      if (!index) return refuse("invalid step index in URI");
      auto offered = wf::offered_task(ctx, *ctx.mcp_state, run_id, *index);
      if (!offered.ok()) return refuse(offered.error().message());
      if (!*offered) return refuse("no task for " + wf::McpRuntimeState::task_key(run_id, *index));
      return contents(uri, kJson, codec::encode_pretty_json(**offered));
    }
  }
  return refuse("unknown resource URI: " + infra::codec::quoted_value(uri));
}

}  // namespace app::mcp
