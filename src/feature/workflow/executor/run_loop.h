#pragma once
// The run loop: walks the execution order one node at a time (never two at once), honours a
// cancellation at the top of every pass, hands the initial input on at the input node, stops
// at the output node, passes over the steps a resumed run has done, parks a node that needs
// approval before it runs, runs agent and tool nodes and applies the step handling's answer.

#include "feature/workflow/executor/run_session.h"
#include "infra/result.h"

namespace feature::workflow::executor {

// True when the run reached its end; false when it was parked, paused or failed (its done
// event then written).
infra::Result<bool> run_execution_loop(RunSession& session);

}  // namespace feature::workflow::executor
