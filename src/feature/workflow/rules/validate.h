#pragma once
// The rules a workflow graph must obey to run, and the order in which its steps run. Publishing
// does not apply them; the engine calls them when a run starts.

#include <string>
#include <vector>

#include "feature/workflow/definition/definition.h"
#include "infra/result.h"

namespace feature::workflow::rules {

// Checks the definition as a runnable linear chain; the first failed rule is InvalidParams.
infra::Status validate_workflow_graph(const definition::WorkflowDefinition& definition);

// Node ids in execution order: a FIFO topological sort whose ties (the ids that start the queue,
// the successors of one node) are broken by byte order. Nodes sharing an id count once.
infra::Result<std::vector<std::string>> linear_execution_order(const definition::WorkflowDefinition& definition);

}  // namespace feature::workflow::rules
