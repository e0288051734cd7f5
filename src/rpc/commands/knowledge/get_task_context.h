/*
 * Declares the command that turns a task id into a document. The base class is given both the
 * parameter struct and the result type, so run deals with typed values and no JSON.
 */
#pragma once
// get_task_context: one task's document from the synced knowledge folder.

#include <string>

#include "feature/knowledge/store.h"
#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::knowledge {

// The one field is required under the name taskId, so a request that lacks it fails before run.
struct TaskContextParams {
  std::string task_id;
  static const infra::codec::Record<TaskContextParams>& record();
};

// TaskContextParams -> {"content", "filePath", "taskId", "updatedAt"}.
class GetTaskContextCommand final
    : public ParamsCommand<TaskContextParams, feature::knowledge::TaskDocument> {
 public:
  std::string_view method() const override { return "get_task_context"; }

 protected:
  infra::Result<feature::knowledge::TaskDocument> run(TaskContextParams params,
                                                      const feature::AppContext& context,
                                                      const CallContext& call) const override;
};

}  // namespace rpc::commands::knowledge
