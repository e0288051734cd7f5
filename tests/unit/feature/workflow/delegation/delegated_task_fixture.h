/*
 * Builds a pending task from fixed texts and equal timestamps, so that tests can compare files and
 * recorded steps with literal values.
 */
#pragma once
// A delegated task as the workflow engine registers it.

#include <cstdint>
#include <string>

#include "feature/workflow/delegation/delegated_task.h"

namespace feature::workflow::testing {

inline delegation::McpDelegatedTask pending_task(std::string run_id = "run-1", std::uint64_t step_index = 3) {
  delegation::McpDelegatedTask t;
  t.run_id = std::move(run_id);
  t.workflow_id = "wf";
  t.step_index = step_index;
  // Stays n3 whatever step index is passed, so a test that varies the index must not expect
  // another node.
  t.node_id = "n3";
  t.agent_id = "coder";
  t.agent_name = "Coder";
  t.system_prompt = "You write code.";
  t.user_prompt = "Fix the bug";
  t.initial_input = "the report";
  t.previous_output = "the plan";
  t.status = TaskStatus::Pending;
  t.created_at = "2025-01-01T10:00:00+00:00";
  t.updated_at = t.created_at;
  return t;
}

}  // namespace feature::workflow::testing
