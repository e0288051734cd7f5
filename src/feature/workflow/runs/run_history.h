#pragma once
// What the host asks of past runs: a page of them, one run's trace, and deleting one with its
// folder.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/workflow/runs/run.h"
#include "feature/workflow/runs/trace.h"
#include "infra/result.h"

namespace feature {
class AppContext;
}

namespace feature::workflow::runs {

inline constexpr std::uint64_t kDefaultRunListLimit = 50;
inline constexpr std::uint64_t kMaxRunListLimit = 100;

// Newest first, the limit (absent: 50) clamped to 1..100, each run reconciled with its
// checkpoint when they may disagree (reconcile.h); with a runs folder each run gains what its
// checkpoint tells.
infra::Result<std::vector<WorkflowRun>> list_recent_runs(const AppContext& app,
                                                         const std::optional<std::string>& workflow_id,
                                                         std::optional<std::uint64_t> limit,
                                                         const std::optional<std::string>& runs_dir);

// read_run_trace after the run id is checked ("unsafe run id: {id}").
infra::Result<RunTrace> read_checked_run_trace(const std::filesystem::path& runs_dir,
                                               std::string_view run_id);

// Checks the id, deletes the stored run (true when there was one) and, given a runs folder,
// the run's folder in it, at once, without waiting for a run that executes. A run that
// executes in this process is marked deleted and stopped first: a save of it under way lands
// before the delete goes on, and none lands after it, so nothing of it is stored or written
// again. A run held briefly here (another delete, a completion being recorded) is waited for,
// at most kHoldWait; a run that another process executes (its run folder's lock held) is
// refused at once with "run {id} is already executing", and nothing is deleted.
infra::Result<bool> delete_run_and_folder(const AppContext& app, std::string_view run_id,
                                          const std::optional<std::string>& runs_dir);

}  // namespace feature::workflow::runs
