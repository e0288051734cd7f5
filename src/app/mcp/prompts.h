#pragma once
// The MCP server's one prompt, "execute-delegated-step": the delegated step's system prompt
// as the assistant's message and its task as the user's, for the run and step a peer names.

#include <string>
#include <string_view>

#include "feature/workflow/delegation/delegated_task.h"
#include "infra/mcp/jsonrpc.h"
#include "infra/mcp/records.h"
#include "infra/result.h"

namespace feature {
class AppContext;
}

namespace app::mcp {

inline constexpr std::string_view kDelegatedStepPrompt = "execute-delegated-step";

infra::mcp::ListPromptsResult list_prompts();

// The prompt for the task offered under the arguments' runId and stepIndex (both strings;
// run_id and step_index read too). Refused: another name, a missing or unreadable argument,
// no task offered under them.
infra::Result<infra::mcp::GetPromptResult> get_prompt(const feature::AppContext& ctx, std::string_view name,
                                                      const infra::mcp::jsonrpc::Value& arguments);

// The prompt's user message.
std::string build_delegated_user_message(const feature::workflow::delegation::McpDelegatedTask& task);

}  // namespace app::mcp
