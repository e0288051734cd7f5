/*
 * Looks up one task's document by its id. The record maps the request's taskId onto the parameter
 * struct, and run reads the document through the shared database and returns it as it was read.
 */
#include "rpc/commands/knowledge/get_task_context.h"

#include "feature/app_context.h"
#include "feature/knowledge/knowledge.h"

namespace rpc::commands::knowledge {

namespace codec = infra::codec;

const codec::Record<TaskContextParams>& TaskContextParams::record() {
  static const codec::Record<TaskContextParams> r{
      "TaskContextParams", {codec::required("taskId", &TaskContextParams::task_id)}};
  return r;
}

infra::Result<feature::knowledge::TaskDocument> GetTaskContextCommand::run(TaskContextParams p,
                                                                           const feature::AppContext& context,
                                                                           const CallContext&) const {
  // When the read fails, its error becomes the answer and no partly filled document is returned.
  CORVANE_ASSIGN_OR_RETURN(auto document,
                           feature::knowledge::read_task_context(context.shared_database(), p.task_id));
  return document;
}

}  // namespace rpc::commands::knowledge
