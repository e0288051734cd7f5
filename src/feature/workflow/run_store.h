#pragma once
// Table routines of the workflow runs, on one open connection. A run is stored whole as JSON
// text in `content`; a few of its fields are copied into columns for filtering and ordering.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/workflow/run.h"
#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"

namespace infra::storage::sqlite {

using feature::workflow::WorkflowRun;

Status upsert_workflow_run(Connection& conn, const WorkflowRun& run);
// A stored text that does not read is Storage "parse workflow run: ...".
Result<std::optional<WorkflowRun>> get_workflow_run(Connection& conn, std::string_view id);
// Newest `updated_at` text first; `limit` goes to SQLite unchanged (0: none, negative: all).
Result<std::vector<WorkflowRun>> list_workflow_runs(Connection& conn,
                                                    std::optional<std::string_view> workflow_id,
                                                    std::int64_t limit);
// Deletes the run's audit rows and the run in one transaction: either both go or neither.
// True when the run row was deleted.
Result<bool> delete_workflow_run(Connection& conn, std::string_view id);

}  // namespace infra::storage::sqlite
