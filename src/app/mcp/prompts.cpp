#include "app/mcp/prompts.h"

#include <optional>
#include <utility>

#include "app/mcp/errors.h"
#include "app/mcp/step_index.h"
#include "feature/app_context.h"
#include "feature/workflow/delegation.h"
#include "infra/codec/quoted.h"

namespace app::mcp {

namespace wf = feature::workflow;
using infra::Result;
using infra::mcp::GetPromptResult;
using infra::mcp::jsonrpc::Value;

std::string build_delegated_user_message(const wf::McpDelegatedTask& task) {
  return task.user_prompt + "\n\n---\nInitial input:\n" + task.initial_input +
         "\n\nPrevious output:\n" + task.previous_output;
}

infra::mcp::ListPromptsResult list_prompts() {
  return {{infra::mcp::Prompt{
      std::string(kDelegatedStepPrompt),
      "Prompt template for executing a delegated CorvaneOrvik workflow step",
      {{"runId", "Workflow run id", true}, {"stepIndex", "Step index", true}},
  }}};
}

Result<GetPromptResult> get_prompt(const feature::AppContext& ctx, std::string_view name, const Value& arguments) {
  if (name != kDelegatedStepPrompt) return refuse("unknown prompt: " + infra::codec::quoted_value(name));
  static const Value kEmpty = Value::object();
  const Value& args = arguments.is_object() ? arguments : kEmpty;
  auto pick = [&](const char* camel, const char* snake) -> const Value* {
    if (auto it = args.find(camel); it != args.end()) return &*it;
    if (auto it = args.find(snake); it != args.end()) return &*it;
    return nullptr;
  };
  const Value* run = pick("runId", "run_id");
  if (run == nullptr || !run->is_string()) return refuse("runId is required");
  const Value* step = pick("stepIndex", "step_index");
  std::optional<std::uint64_t> index;
  if (step != nullptr && step->is_string()) index = parse_step_index(step->get_ref<const std::string&>());
  if (!index) return refuse("stepIndex is required");
  const std::string& run_id = run->get_ref<const std::string&>();
  auto offered = wf::offered_task(ctx, *ctx.mcp_state, run_id, *index);
  if (!offered.ok()) return refuse(offered.error().message());
  const std::optional<wf::McpDelegatedTask>& task = *offered;
  if (!task) return refuse("no delegated task for " + wf::McpRuntimeState::task_key(run_id, *index));

  GetPromptResult out;
  out.description = "Execute delegated step for agent " + task->agent_name;
  out.messages.push_back({"assistant", {.text = task->system_prompt}});
  out.messages.push_back({"user", {.text = build_delegated_user_message(*task)}});
  return out;
}

}  // namespace app::mcp
