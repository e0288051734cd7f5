#include "feature/workflow/executor/lifecycle.h"

namespace feature::workflow::executor::lifecycle {

infra::Result<WorkflowStepRun> process_tool_node(const ExecutionContext&, const WorkflowNode& node,
                                                 std::string_view, const WorkflowRun&,
                                                 std::uint64_t, std::string_view,
                                                 const infra::CallContext&) {
  return infra::AppError::internal("tool steps are not available yet: " +
                                   node.data.tool_id.value_or(""));
}

}  // namespace feature::workflow::executor::lifecycle
