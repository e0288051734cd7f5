/*
 * Serves resources by URI through one static table of kinds, each joining a listed template, a
 * matcher and a reader function. A read walks the table in order, and the first kind whose
 * template matches decides the outcome: its reader's refusal is the answer and no later kind is
 * tried. The listing takes another path, asking the delegation code for the tasks on offer, so
 * agents and workflows show up as templates but not as entries.
 */
#include "app/mcp/resources.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/mcp/errors.h"
#include "app/mcp/step_index.h"
#include "feature/agent/store.h"
#include "feature/app_context.h"
#include "feature/workflow/definition/store.h"
#include "feature/workflow/delegation/delegation.h"
#include "infra/codec/quoted.h"
#include "infra/codec/record.h"
#include "infra/mcp/uri_template.h"

namespace app::mcp {

namespace codec = infra::codec;
namespace wf = feature::workflow;
using infra::Result;
using infra::mcp::ReadResourceResult;
using infra::mcp::UriEnds;
using infra::mcp::UriTemplate;

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kYaml = "application/yaml";

// The values of a template's variables in a URI read, in their order.
using Values = std::span<const std::string_view>;

// The text of a resource, or why there is none.
using Reader = Result<std::string> (*)(const feature::AppContext& ctx, Values values);

// One kind of resource: its template as listed, how a URI is matched against it, and its reader.
struct ResourceKind {
  infra::mcp::ResourceTemplate listed;
  UriTemplate uri;
  // A reader takes its values by position, so its template must supply them in that order: one id
  // for read_agent and read_workflow, the run id and then the step index for read_step_context.
  Reader read;
};

Result<std::string> read_agent(const feature::AppContext&, Values values) {
  const std::string id(values[0]);
  // The answer has two layers: a failed result is a store error, while a good result holding
  // nothing means there is no such agent, which is refused by name.
  auto agent = feature::agent::get_agent(id, feature::agent::AgentStoreParams{});
  if (!agent.ok()) return failed(agent.error());
  if (!*agent) return refuse("agent not found: " + codec::quoted_value(id));
  return codec::encode_yaml(**agent);
}

Result<std::string> read_workflow(const feature::AppContext&, Values values) {
  const std::string id(values[0]);
  auto workflow = feature::workflow::definition::get_workflow(id, feature::workflow::definition::WorkflowStoreParams{});
  if (!workflow.ok()) return failed(workflow.error());
  if (!*workflow) return refuse("workflow not found: " + codec::quoted_value(id));
  return codec::encode_yaml(**workflow);
}

Result<std::string> read_step_context(const feature::AppContext& ctx, Values values) {
  const std::string run_id(values[0]);
  // The template yields plain text, so the index is checked here before any lookup; "abc" or "-1"
  // is refused without touching the runtime state.
  auto index = parse_step_index(values[1]);
  if (!index) return refuse("invalid step index in URI");
  auto offered = wf::delegation::offered_task(ctx, ctx.mcp_state(), run_id, *index);
  if (!offered.ok()) return refuse(offered.error().message());
  if (!*offered) return refuse("no task for " + wf::delegation::McpRuntimeState::task_key(run_id, *index));
  return codec::encode_pretty_json(**offered);
}

ResourceKind kind(std::string_view uri_template, std::string name, std::string description,
                  std::string_view mime, Reader read, UriEnds ends = UriEnds::once) {
  return {{std::string(uri_template), std::move(name), std::move(description), std::string(mime)},
          UriTemplate(uri_template, ends),
          read};
}

// Every resource, in the order the templates are listed and a URI is matched. A delegated
// step's URI may repeat its "orvik://runs/" in front and its "/context" behind.
const std::vector<ResourceKind>& resource_kinds() {
  // Built once on first use and shared afterwards. The readers are plain function pointers, so the
  // table holds no context; each read passes its own.
  static const std::vector<ResourceKind> kinds = [] {
    std::vector<ResourceKind> out;
    out.push_back(kind("orvik://agents/{id}", "Agent definition", "CorvaneOrvik agent YAML", kYaml, read_agent));
    out.push_back(kind("orvik://workflows/{id}", "Workflow definition", "CorvaneOrvik workflow YAML", kYaml,
                       read_workflow));
    out.push_back(kind(wf::delegation::kContextUriTemplate, "Delegated step context",
                       "Prompt and context for a delegated MCP step", kJson, read_step_context,
                       UriEnds::repeatable));
    return out;
  }();
  return kinds;
}

}  // namespace

infra::mcp::ListResourcesResult list_resources(const feature::AppContext& ctx) {
  infra::mcp::ListResourcesResult out;
  for (const wf::delegation::McpDelegatedTask& task : wf::delegation::offered_tasks(ctx, ctx.mcp_state())) {
    // The URI is made from the same run id and step index that read_step_context looks a task up
    // by.
    out.resources.push_back({wf::delegation::context_uri(task.run_id, task.step_index),
                             task.agent_name + " step " + std::to_string(task.step_index),
                             "Delegated workflow step for agent " + task.agent_id, std::string(kJson)});
  }
  return out;
}

infra::mcp::ListResourceTemplatesResult list_resource_templates() {
  infra::mcp::ListResourceTemplatesResult out;
  for (const ResourceKind& kind : resource_kinds()) out.resource_templates.push_back(kind.listed);
  return out;
}

Result<ReadResourceResult> read_resource(const feature::AppContext& ctx, std::string_view uri) {
  for (const ResourceKind& kind : resource_kinds()) {
    auto values = kind.uri.match(uri);
    if (!values) continue;
    // The span handed to the reader points into `values`, which therefore has to stay alive across
    // this call.
    CORVANE_ASSIGN_OR_RETURN(std::string text, kind.read(ctx, *values));
    // The item carries the URI as the peer wrote it, with repeated ends kept, and the MIME type of
    // the matched kind.
    return ReadResourceResult{{{std::string(uri), kind.listed.mime_type, std::move(text)}}};
  }
  return refuse("unknown resource URI: " + codec::quoted_value(uri));
}

}  // namespace app::mcp
