/*
 * Builds the route that streams a workflow run and supplies the runner through which its tool
 * steps reach the command registry. Each request passes from the producer to
 * workflow_execute_handler and on to the executor.
 */
#include "app/stream/workflow_stream.h"

#include "app/command_runner.h"
#include "feature/workflow/executor/execute.h"
#include "infra/stream/ndjson_stream.h"

namespace app::stream {

namespace executor = feature::workflow::executor;

infra::Status workflow_execute_handler(executor::WorkflowStreamRequest request,
                                       const feature::AppContext& app,
                                       const feature::workflow::CommandRunner& commands,
                                       const infra::CallContext& call) {
  return executor::stream_workflow_execute(app, commands, std::move(request), call);
}

infra::http::Route workflow_execute_route(std::shared_ptr<const feature::AppContext> app,
                                          std::shared_ptr<const CommandRegistry> registry) {
  // Built from plain references, so the runner gets no share of ownership from this call. The
  // producer therefore captures app and registry next to it; both captures look unused or
  // redundant but must stay.
  auto runner = std::make_shared<const RegistryRunner>(*registry, *app);
  infra::stream::RequestProducer<executor::WorkflowStreamRequest> producer =
      [app, registry, runner](executor::WorkflowStreamRequest request, const infra::CallContext& call) {
        return workflow_execute_handler(std::move(request), *app, *runner, call);
      };
  return infra::stream::ndjson_stream_route<executor::WorkflowStreamRequest>(
      "/stream/workflow/execute", executor::kWorkflowStreamCapacity, std::move(producer),
      [](const infra::AppError& error) { return executor::final_error_line(error); });
}

}  // namespace app::stream
