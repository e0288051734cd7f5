/*
 * Maps the fields of a run and of its step runs to their JSON keys, one table per struct, and
 * marks which keys must be present. Encoding and decoding both go by these tables, so a renamed
 * key no longer matches the text already held in stored rows and checkpoints.
 */
#include "feature/workflow/runs/run.h"

namespace feature::workflow::runs {

namespace codec = infra::codec;

// The array form needs every element, the optional ones too (null for none).
const codec::Record<WorkflowStepRun>& WorkflowStepRun::record() {
  using S = WorkflowStepRun;
  // Built once, on the first call, and shared from then on; initialization of a local static is
  // thread-safe. The array form goes by position, so the order of these eleven entries is part of
  // the format. toolId has to stay optional: step_kind() tells a tool's step from an agent's by
  // its presence alone.
  static const codec::Record<S> r{"WorkflowStepRun",
                                  {
                                      codec::required("nodeId", &S::node_id),
                                      codec::optional("agentId", &S::agent_id),
                                      codec::optional("agentName", &S::agent_name),
                                      codec::optional("toolId", &S::tool_id),
                                      codec::optional("toolName", &S::tool_name),
                                      codec::required("status", &S::status),
                                      codec::required("input", &S::input),
                                      codec::optional("output", &S::output),
                                      codec::optional("error", &S::error),
                                      codec::optional("startedAt", &S::started_at),
                                      codec::optional("completedAt", &S::completed_at),
                                  },
                                  codec::Positional::complete};
  return r;
}

const codec::Record<WorkflowRun>& WorkflowRun::record() {
  using R = WorkflowRun;
  // In the array form a run with neither taskId nor hasCheckpoint still has nine elements, with
  // null as the third and the ninth.
  static const codec::Record<R> r{"WorkflowRun",
                                  {
                                      codec::required("id", &R::id),
                                      codec::required("workflowId", &R::workflow_id),
                                      codec::optional("taskId", &R::task_id),
                                      codec::required("status", &R::status),
                                      codec::required("initialInput", &R::initial_input),
                                      codec::required("steps", &R::steps),
                                      codec::required("createdAt", &R::created_at),
                                      codec::required("updatedAt", &R::updated_at),
                                      codec::optional("hasCheckpoint", &R::has_checkpoint),
                                  },
                                  codec::Positional::complete};
  return r;
}

}  // namespace feature::workflow::runs
