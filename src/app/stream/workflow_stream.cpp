#include "app/stream/workflow_stream.h"

#include "feature/workflow/executor/execute.h"
#include "infra/stream/ndjson_stream.h"

namespace infra::stream {

namespace executor = feature::workflow::executor;

Status workflow_execute_handler(executor::WorkflowStreamRequest request, const AppContext& app,
                                const CallContext& call) {
  return executor::stream_workflow_execute(app, std::move(request), call);
}

http::Route workflow_execute_route() {
  RequestProducer<executor::WorkflowStreamRequest> producer = workflow_execute_handler;
  return ndjson_stream_route<executor::WorkflowStreamRequest>(
      "/stream/workflow/execute", executor::kWorkflowStreamCapacity, std::move(producer),
      [](const AppError& error) { return executor::final_error_line(error); });
}

}  // namespace infra::stream
