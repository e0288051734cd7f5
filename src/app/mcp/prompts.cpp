#include "app/mcp/prompts.h"

#include <optional>
#include <utility>

#include "app/mcp/errors.h"
#include "app/mcp/step_index.h"
#include "feature/app_context.h"
#include "feature/workflow/delegation/delegation.h"
#include "infra/codec/quoted.h"
#include "infra/codec/record.h"
#include "infra/mcp/value_input.h"

namespace app::mcp {

namespace wf = feature::workflow;
using infra::Result;
using infra::mcp::GetPromptResult;
using infra::mcp::jsonrpc::Value;

std::string build_delegated_user_message(const wf::delegation::McpDelegatedTask& task) {
  return task.user_prompt + "\n\n---\nInitial input:\n" + task.initial_input +
         "\n\nPrevious output:\n" + task.previous_output;
}

namespace {

// The two arguments, as the listing names them and as they are read.
constexpr char kRunIdKey[] = "runId";
constexpr char kStepIndexKey[] = "stepIndex";

}  // namespace

infra::mcp::ListPromptsResult list_prompts() {
  return {{infra::mcp::Prompt{
      std::string(kDelegatedStepPrompt),
      "Prompt template for executing a delegated CorvaneOrvik workflow step",
      {{kRunIdKey, "Workflow run id", true}, {kStepIndexKey, "Step index", true}},
  }}};
}

namespace {

constexpr char kRunIdRequired[] = "runId is required";
constexpr char kStepIndexRequired[] = "stepIndex is required";

// The prompt's arguments, each also read under its snake_case key when its own is not given.
// Null given under a key counts as given (and is no text).
struct DelegatedStepArguments {
  infra::mcp::MaybeText run_id;
  infra::mcp::MaybeText run_id_snake;
  infra::mcp::MaybeText step_index;
  infra::mcp::MaybeText step_index_snake;
  static const infra::codec::Record<DelegatedStepArguments>& record() {
    using A = DelegatedStepArguments;
    static const infra::codec::Record<A> r{"DelegatedStepArguments", {
        infra::codec::defaulted(kRunIdKey, &A::run_id),
        infra::codec::defaulted("run_id", &A::run_id_snake),
        infra::codec::defaulted(kStepIndexKey, &A::step_index),
        infra::codec::defaulted("step_index", &A::step_index_snake),
    }};
    return r;
  }
  const infra::mcp::MaybeText& run() const { return run_id.given ? run_id : run_id_snake; }
  const infra::mcp::MaybeText& step() const { return step_index.given ? step_index : step_index_snake; }
};

}  // namespace

Result<GetPromptResult> get_prompt(const feature::AppContext& ctx, std::string_view name, const Value& arguments) {
  if (name != kDelegatedStepPrompt) return refuse("unknown prompt: " + infra::codec::quoted_value(name));
  // Arguments that are no object read as none given. A value of any kind reads, so nothing
  // fails here: each argument is refused below, the run's first.
  static const Value kNone = Value::object();
  auto args = infra::mcp::decode_value<DelegatedStepArguments>(arguments.is_object() ? arguments : kNone,
                                                               infra::codec::Nulls::as_declared);
  if (!args.ok() || !args->run().text) return refuse(kRunIdRequired);
  std::optional<std::uint64_t> index;
  if (args->step().text) index = parse_step_index(*args->step().text);
  if (!index) return refuse(kStepIndexRequired);
  const std::string& run_id = *args->run().text;
  auto offered = wf::delegation::offered_task(ctx, ctx.mcp_state(), run_id, *index);
  if (!offered.ok()) return refuse(offered.error().message());
  const std::optional<wf::delegation::McpDelegatedTask>& task = *offered;
  if (!task) return refuse("no delegated task for " + wf::delegation::McpRuntimeState::task_key(run_id, *index));

  GetPromptResult out;
  out.description = "Execute delegated step for agent " + task->agent_name;
  out.messages.push_back({"assistant", {.text = task->system_prompt}});
  out.messages.push_back({"user", {.text = build_delegated_user_message(*task)}});
  return out;
}

}  // namespace app::mcp
