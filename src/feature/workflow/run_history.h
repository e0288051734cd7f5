#pragma once
// What the host asks of past runs: a page of them, one run's trace, and deleting one with its
// folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/workflow/run.h"
#include "feature/workflow/trace.h"
#include "infra/result.h"

namespace feature::workflow {

class LiveRuns;
class RunStore;

inline constexpr std::uint64_t kDefaultRunListLimit = 50;
inline constexpr std::uint64_t kMaxRunListLimit = 100;

// Newest first, the limit (absent: 50) clamped to 1..100; with a runs folder each run gains
// what its checkpoint tells.
infra::Result<std::vector<WorkflowRun>> list_recent_runs(RunStore& runs,
                                                         const std::optional<std::string>& workflow_id,
                                                         std::optional<std::uint64_t> limit,
                                                         const std::optional<std::string>& runs_dir);

// read_run_trace after the run id is checked ("unsafe run id: {id}").
infra::Result<RunTrace> read_checked_run_trace(const std::filesystem::path& runs_dir,
                                               std::string_view run_id);

// How long a delete waits for a run that executes to end.
inline constexpr std::chrono::seconds kDeleteWait{5};

// Checks the id, deletes the stored run (true when there was one) and, given a runs folder,
// the run's folder in it. A run that executes now (in `live`, when given) is first marked
// deleted, so that nothing of it is stored or written again, and stopped; its end is waited
// for, at most kDeleteWait. Then the run is held in `live` while it goes (a brief hold of it
// is waited for, such as another delete's, which leaves this one nothing to delete); a run
// that another process executes, holding its run folder's lock, is refused with "run {id} is
// already executing" and nothing is deleted.
infra::Result<bool> delete_run_and_folder(const std::shared_ptr<RunStore>& runs, LiveRuns* live,
                                          std::string_view run_id,
                                          const std::optional<std::string>& runs_dir);

}  // namespace feature::workflow
