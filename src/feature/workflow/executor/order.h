#pragma once
// Positions in a run's execution order: a node by its position, a position by its node, and
// where a resumed run goes on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/workflow/definition/definition.h"
#include "feature/workflow/runs/checkpoint.h"

namespace feature::workflow::executor {

std::optional<std::size_t> order_index_for_node(const std::vector<std::string>& order,
                                                std::string_view node_id);

// The node at a position of the order, by its id; none past the end or for an unknown id.
const definition::WorkflowNode* node_at(const definition::WorkflowDefinition& definition,
                            const std::vector<std::string>& order, std::size_t position);

// The agent or tool node the run loop runs next from `position`, once it has passed over
// `skip_count` of them; none when the order, or an output node, comes first.
const definition::WorkflowNode* next_step_node(const definition::WorkflowDefinition& definition,
                                   const std::vector<std::string>& order, std::size_t position,
                                   std::uint64_t skip_count);

// How many agent and tool nodes, from the start of the order, a resumed run passes over. With
// a resume point whose node is an agent or tool node of the order: those before it when
// nextStepIndex is the point's step index, those up to and including it when it is one more
// (the step was done outside the run); otherwise nextStepIndex of them. A point on any other
// node says nothing nextStepIndex does not (the engine never writes one), so it counts as none.
std::uint64_t resume_skip_count(const definition::WorkflowDefinition& definition,
                                const std::vector<std::string>& order,
                                std::uint64_t next_step_index,
                                const std::optional<runs::ResumePoint>& resume_at);

}  // namespace feature::workflow::executor
