#pragma once
// POST /stream/workflow/execute: one workflow run (new, resumed or answered) streamed to the
// host as NDJSON.

#include <memory>

#include "app/registry.h"
#include "feature/app_context.h"
#include "feature/workflow/command_runner.h"
#include "feature/workflow/executor/request.h"
#include "infra/call_context.h"
#include "infra/http/route.h"
#include "infra/result.h"

namespace app::stream {

// The stream's producer: the run, on a thread of the stream pool; its tool steps run their
// commands through `commands`.
infra::Status workflow_execute_handler(feature::workflow::executor::WorkflowStreamRequest request,
                                       const feature::AppContext& app,
                                       const feature::workflow::CommandRunner& commands,
                                       const infra::CallContext& call);

// The route: a WorkflowStreamRequest body, a channel of 64 lines, the run as the producer, and
// the {"done","error","status"} line when it fails. The route keeps both alive.
infra::http::Route workflow_execute_route(std::shared_ptr<const feature::AppContext> app,
                                          std::shared_ptr<const CommandRegistry> registry);

}  // namespace app::stream
