#pragma once
// POST /stream/workflow/execute: one workflow run (new, resumed or answered) streamed to the
// host as NDJSON.

#include "feature/workflow/executor/state.h"
#include "infra/call_context.h"
#include "feature/app_context.h"
#include "infra/http/route.h"
#include "infra/result.h"

namespace infra::stream {

// The stream's producer: the run, on a thread of the stream pool.
Status workflow_execute_handler(feature::workflow::executor::WorkflowStreamRequest request,
                                const AppContext& app, const CallContext& call);

// The route: a WorkflowStreamRequest body, a channel of 64 lines, the run as the producer, and
// the {"done","error","status"} line when it fails.
http::Route workflow_execute_route();

}  // namespace infra::stream
