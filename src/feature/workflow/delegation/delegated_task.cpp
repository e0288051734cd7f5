/*
 * Binds the members of the task struct to their camelCase output keys in one table, which the
 * codec uses to serialise a task. A new member needs its own row here before it shows up in the
 * output, and changing a key string changes what readers of the JSON see.
 */
#include "feature/workflow/delegation/delegated_task.h"

#include "infra/codec/record.h"

namespace feature::workflow::delegation {

namespace codec = infra::codec;

const codec::Record<McpDelegatedTask>& McpDelegatedTask::record() {
  using T = McpDelegatedTask;
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold on to it.
  static const codec::Record<T> r{
      "McpDelegatedTask",
      {
          codec::required("runId", &T::run_id),
          codec::required("workflowId", &T::workflow_id),
          codec::required("stepIndex", &T::step_index),
          codec::required("nodeId", &T::node_id),
          codec::required("agentId", &T::agent_id),
          codec::required("agentName", &T::agent_name),
          codec::required("systemPrompt", &T::system_prompt),
          codec::required("userPrompt", &T::user_prompt),
          codec::required("initialInput", &T::initial_input),
          codec::required("previousOutput", &T::previous_output),
          codec::optional("workspaceRoot", &T::workspace_root, codec::Absent::write_null),
          codec::required("status", &T::status),
          codec::optional("claimedBy", &T::claimed_by, codec::Absent::write_null),
          codec::required("createdAt", &T::created_at),
          codec::required("updatedAt", &T::updated_at),
      },
      codec::Positional::complete};
  return r;
}

}  // namespace feature::workflow::delegation
