/*
 * Turns a tool name and loose JSON arguments into a typed member call and its text answer. route()
 * ties a parameter record and a member function into one operation, routes() builds the table of
 * them, and call() finds the route by name, runs it and wraps the text as one content item. The
 * listing and the waiting check read the same table, which is filled at construction and not
 * changed afterwards. Bad arguments and missing agents or workflows go through refuse(), errors
 * from the stores and the delegation code through failed(). The step tools all work on the
 * context's one mcp_state().
 */
#include "app/mcp/tools.h"

#include <algorithm>
#include <utility>

#include "app/mcp/errors.h"
#include "feature/agent/store.h"
#include "feature/app_context.h"
#include "feature/workflow/definition/store.h"
#include "feature/workflow/delegation/delegation.h"
#include "feature/workflow/runs/reconcile.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/mcp/value_input.h"

namespace app::mcp {

namespace codec = infra::codec;
namespace wf = feature::workflow;
using infra::Status;
using infra::codec::decode_path;
using infra::mcp::jsonrpc::Value;

// ---------------------------------------------------------------------------------------------
// Parameter records.

const codec::Record<AgentListToolParams>& AgentListToolParams::record() {
  using P = AgentListToolParams;
  // Built on first use and kept for the life of the process, here and in the records below, so
  // callers may hold on to the reference.
  static const codec::Record<P> r{"AgentListToolParams", rpc::commands::catalog_folder_fields<P>()};
  return r;
}

const codec::Record<AgentGetToolParams>& AgentGetToolParams::record() {
  using P = AgentGetToolParams;
  // The tool's own id is joined to the shared folder fields. As id is required, a call without it
  // fails while decoding and the store is never asked.
  static const codec::Record<P> r{
      "AgentGetToolParams",
      rpc::commands::joined_fields<P>({{codec::required("id", &P::id)}, rpc::commands::catalog_folder_fields<P>()})};
  return r;
}

const codec::Record<WorkflowGetToolParams>& WorkflowGetToolParams::record() {
  using P = WorkflowGetToolParams;
  static const codec::Record<P> r{
      "WorkflowGetToolParams",
      rpc::commands::joined_fields<P>({{codec::required("id", &P::id)}, rpc::commands::catalog_folder_fields<P>()})};
  return r;
}

const codec::Record<WorkflowRunGetToolParams>& WorkflowRunGetToolParams::record() {
  using P = WorkflowRunGetToolParams;
  static const codec::Record<P> r{"WorkflowRunGetToolParams", {codec::required("id", &P::id)}};
  return r;
}

const codec::Record<WorkflowStepClaimParams>& WorkflowStepClaimParams::record() {
  using P = WorkflowStepClaimParams;
  // stepIndex is required, so the member's initial 0 never stands in for a missing key. An absent
  // claimedBy stays unset until workflow_step_claim picks the default.
  static const codec::Record<P> r{"WorkflowStepClaimParams", {
      codec::required("runId", &P::run_id),
      codec::required("stepIndex", &P::step_index),
      codec::optional("claimedBy", &P::claimed_by),
  }};
  return r;
}

const codec::Record<WorkflowStepCompleteParams>& WorkflowStepCompleteParams::record() {
  using P = WorkflowStepCompleteParams;
  // runsDir is declared as a path but held as text; the operation turns it into a path with
  // decode_path just before use.
  static const codec::Record<P> r{"WorkflowStepCompleteParams", {
      codec::required("runId", &P::run_id),
      codec::required("stepIndex", &P::step_index),
      codec::required("output", &P::output),
      codec::path_field(codec::optional("runsDir", &P::runs_dir)),
  }};
  return r;
}

const codec::Record<WorkflowStepFailParams>& WorkflowStepFailParams::record() {
  using P = WorkflowStepFailParams;
  static const codec::Record<P> r{"WorkflowStepFailParams", {
      codec::required("runId", &P::run_id),
      codec::required("stepIndex", &P::step_index),
      codec::required("error", &P::error),
      codec::path_field(codec::optional("runsDir", &P::runs_dir)),
  }};
  return r;
}

// ---------------------------------------------------------------------------------------------
// Schemas: read off the record's field table, so a field added to a record shows in its schema.

template <class T>
const Value& tool_input_schema() {
  // One static for each record type, so a schema is made once however often the tools are listed.
  static const Value schema = codec::schema_document(T::record());
  return schema;
}

// The header only declares the template, so other files can link to just the instantiations named
// here. A new parameter record used elsewhere needs its own line.
template const Value& tool_input_schema<AgentListToolParams>();
template const Value& tool_input_schema<AgentGetToolParams>();
template const Value& tool_input_schema<WorkflowGetToolParams>();
template const Value& tool_input_schema<WorkflowRunGetToolParams>();
template const Value& tool_input_schema<WorkflowStepClaimParams>();
template const Value& tool_input_schema<WorkflowStepCompleteParams>();
template const Value& tool_input_schema<WorkflowStepFailParams>();

// ---------------------------------------------------------------------------------------------
// The table.

namespace {

enum class Waits : bool { no, for_the_run };

// Op is a template argument and the tools object arrives with each call, so the operation captures
// nothing and stays valid if a McpTools or its table is copied. P must be the record that Op
// takes, or the instantiation does not compile.
template <class P, Result<std::string> (McpTools::*Op)(const P&) const>
McpTools::Route route(std::string name, std::string description, Waits waits = Waits::no) {
  // The message reader takes no array for a record: the array form is no tool's argument form.
  McpTools::Operation operation = [](const McpTools& tools, const Value& arguments) -> Result<std::string> {
    auto decoded = infra::mcp::decode_request<P>(arguments);
    if (!decoded.ok()) {
      // The decoder's own message is kept behind the prefix, which tells the peer which argument
      // was at fault as far as the decoder names it.
      return refuse("failed to deserialize parameters: " + decoded.error().message());
    }
    return (tools.*Op)(*decoded);
  };
  // The schema, the decoding and the record pointer all come from the same P, so what is published
  // cannot drift from what is accepted.
  return {infra::mcp::Tool{std::move(name), std::move(description), tool_input_schema<P>()},
          std::move(operation), &codec::request_record<P>(), waits == Waits::for_the_run};
}

}  // namespace

std::vector<McpTools::Route> McpTools::routes() {
  std::vector<Route> table;
  // Only spares reallocation; a further route would still fit.
  table.reserve(7);
  table.push_back(route<AgentListToolParams, &McpTools::agent_list>(
      "agent_list", "List CorvaneOrvik agent definitions"));
  table.push_back(route<AgentGetToolParams, &McpTools::agent_get>(
      "agent_get", "Get a CorvaneOrvik agent definition by id"));
  table.push_back(route<WorkflowGetToolParams, &McpTools::workflow_get>(
      "workflow_get", "Get a CorvaneOrvik workflow definition by id"));
  table.push_back(route<WorkflowRunGetToolParams, &McpTools::workflow_run_get>(
      "workflow_run_get", "Get a CorvaneOrvik workflow run status"));
  table.push_back(route<WorkflowStepClaimParams, &McpTools::workflow_step_claim>(
      "workflow_step_claim", "Claim a delegated MCP workflow step for external execution"));
  // The flag given here becomes Route::waits_outside, which the server reads for a tools/call
  // request. Left off, the call would be reported as one that does not wait, although completing a
  // step may.
  table.push_back(route<WorkflowStepCompleteParams, &McpTools::workflow_step_complete>(
      "workflow_step_complete", "Report successful completion of a delegated MCP workflow step",
      Waits::for_the_run));
  table.push_back(route<WorkflowStepFailParams, &McpTools::workflow_step_fail>(
      "workflow_step_fail", "Report failure of a delegated MCP workflow step", Waits::for_the_run));
  return table;
}

// routes() is static and needs no instance, so it can run while this object is still being built.
McpTools::McpTools(std::shared_ptr<const feature::AppContext> ctx)
    : ctx_(std::move(ctx)), routes_(routes()) {}

infra::mcp::ListToolsResult McpTools::list() const {
  infra::mcp::ListToolsResult out;
  out.tools.reserve(routes_.size());
  for (const Route& r : routes_) out.tools.push_back(r.info);
  // Sorts the copies in the answer and leaves routes_ in its declared order: agent_get comes out
  // before agent_list, though it is declared after it.
  std::sort(out.tools.begin(), out.tools.end(),
            [](const infra::mcp::Tool& a, const infra::mcp::Tool& b) { return a.name < b.name; });
  return out;
}

// The first match wins, so names must be unique: a second route of the same name would be listed
// but never called. The pointer is into routes_ and is good as long as this object lives.
const McpTools::Route* McpTools::route_of(std::string_view name) const {
  for (const Route& r : routes_) {
    if (r.info.name == name) return &r;
  }
  return nullptr;
}

const infra::mcp::Tool* McpTools::find(std::string_view name) const {
  const Route* found = route_of(name);
  return found == nullptr ? nullptr : &found->info;
}

bool McpTools::waits_outside(std::string_view name) const {
  const Route* found = route_of(name);
  // An unknown name gives false, as its call ends at once with "tool not found".
  return found != nullptr && found->waits_outside;
}

Result<infra::mcp::CallToolResult> McpTools::call(std::string_view name, const Value& arguments) const {
  const Route* found = route_of(name);
  if (found == nullptr) return refuse("tool not found");
  // Absent arguments become an empty object because null would not decode as a record. A tool
  // without required keys can then run, while workflow_get still fails on its missing id.
  static const Value kEmpty = Value::object();
  CORVANE_ASSIGN_OR_RETURN(std::string text, found->operation(*this, arguments.is_null() ? kEmpty : arguments));
  infra::mcp::CallToolResult result;
  // Exactly one item is added, even when the text is empty.
  result.content.push_back({.text = std::move(text)});
  return result;
}

// ---------------------------------------------------------------------------------------------
// Read tools.

Result<std::string> McpTools::agent_list(const AgentListToolParams& p) const {
  return codec::encode_pretty_json(feature::agent::list_agents(p.store_params()));
}

Result<std::string> McpTools::agent_get(const AgentGetToolParams& p) const {
  auto agent = feature::agent::get_agent(p.id, p.store_params());
  // A store error is reported as such; only a good answer that holds no agent becomes "agent not
  // found". workflow_get keeps the same order, and the optional must be tested before it is
  // dereferenced twice below.
  if (!agent.ok()) return failed(agent.error());
  if (!*agent) return refuse("agent not found: " + infra::codec::quoted_value(p.id));
  return codec::encode_pretty_json(**agent);
}

Result<std::string> McpTools::workflow_get(const WorkflowGetToolParams& p) const {
  auto workflow = feature::workflow::definition::get_workflow(p.id, p.store_params());
  if (!workflow.ok()) return failed(workflow.error());
  if (!*workflow) return refuse("workflow not found: " + infra::codec::quoted_value(p.id));
  return codec::encode_pretty_json(**workflow);
}

Result<std::string> McpTools::workflow_run_get(const WorkflowRunGetToolParams& p) const {
  // There is a single layer here, with no separate branch for an absent run: whatever keeps
  // read_run from giving a run arrives as its error.
  auto run = feature::workflow::runs::read_run(*ctx_, p.id);
  if (!run.ok()) return failed(run.error());
  return codec::encode_json_text(*run);
}

// ---------------------------------------------------------------------------------------------
// Delegated-step tools.

namespace {

// What workflow_step_fail answers.
struct FailedStep {
  // Preset to true so that the answer is built by naming the run id alone. It speaks of the step,
  // not of the tool call, which succeeded.
  bool failed = true;
  std::string run_id;
  static const codec::Record<FailedStep>& record() {
    static const codec::Record<FailedStep> r{"FailedStep", {
        codec::required("failed", &FailedStep::failed),
        codec::required("runId", &FailedStep::run_id),
    }};
    return r;
  }
};

}  // namespace

Result<std::string> McpTools::workflow_step_claim(const WorkflowStepClaimParams& p) const {
  // The default claimant is filled in here and not in the record, so the decoded parameters still
  // show whether the peer gave a name.
  auto task = wf::delegation::claim_delegated_step(*ctx_, ctx_->mcp_state(), p.run_id, p.step_index,
                                       p.claimed_by.value_or("external-executor"));
  if (!task.ok()) return failed(task.error());
  return codec::encode_pretty_json(*task);
}

Result<std::string> McpTools::workflow_step_complete(const WorkflowStepCompleteParams& p) const {
  // Run id and step index together pick the step, as in the claim. The answer is whatever the
  // delegation code returns for the completed step, written as JSON.
  auto result = wf::delegation::complete_delegated_step(*ctx_, ctx_->mcp_state(), p.run_id, p.step_index,
                                            p.output, decode_path(p.runs_dir), std::nullopt);
  if (!result.ok()) return failed(result.error());
  return codec::encode_pretty_json(*result);
}

Result<std::string> McpTools::workflow_step_fail(const WorkflowStepFailParams& p) const {
  // Success brings back a status without a value, so the answer is made here: for run "r1" it
  // holds failed as true and runId as "r1". If the failure could not be recorded, the peer gets an
  // error and never this answer.
  Status done = wf::delegation::fail_delegated_step(*ctx_, ctx_->mcp_state(), p.run_id, p.step_index, p.error,
                                        decode_path(p.runs_dir));
  if (!done.ok()) return failed(done.error());
  return codec::encode_json_text(FailedStep{.run_id = p.run_id});
}

}  // namespace app::mcp
