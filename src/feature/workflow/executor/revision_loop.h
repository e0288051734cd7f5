#pragma once
// The revision loop: a node whose output asks for a revision sends the run back to an earlier
// node, as often as its budget allows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "feature/workflow/definition/definition.h"

namespace feature::workflow::executor {

// loopMaxIterations above 0, a loopTargetNodeId, and "NEEDS_REVISION" in the output in any case.
bool needs_revision_loop(const definition::WorkflowNode& node, std::string_view output);

// (position of the loop target in the order, iterations left after this jump), or none.
std::optional<std::pair<std::size_t, std::uint32_t>> revision_loop_target(
    const definition::WorkflowNode& node, std::string_view output, std::optional<std::uint32_t> loop_remaining,
    const std::vector<std::string>& order);

}  // namespace feature::workflow::executor
