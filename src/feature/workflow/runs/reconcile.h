#pragma once
// A run's stored row and its checkpoint brought back to one story: after a crash between their
// writes, or a save whose row the database refused. They are reconciled to the later of the
// two. A row that says the run completed is final: its checkpoint goes (a resume is then
// refused as for any completed run) and its manifest says so. Otherwise the checkpoint, written
// first, is the later and the row follows it (status, steps, time). A run that says "running"
// while nothing executes it (no claim in this process, no lock on its run folder elsewhere) is
// settled at its checkpoint, the checkpoint first, so that nothing reads "running" that does
// not run. This happens at start-up, when a run is read (workflow.run.get and .list, the MCP
// server's reads) and when it is resumed; a run whose row the database refuses is retried in
// the background until it lands.
//
// Every function here takes the run's brief hold in the live-run table (or is given the claim
// the caller holds) and never waits for a run that executes: such a run's own saves tell.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/workflow/runs/run.h"
#include "feature/workflow/status.h"
#include "infra/result.h"

namespace feature {
class AppContext;
}

namespace feature::workflow::runs {

// What a reconcile made of a run's row: the row as it now stands (none when there is no row),
// and whether that is what the database holds (false: it refused the write, and the row is
// retried later; readers are given the reconciled row all the same).
struct Reconciled {
  std::optional<WorkflowRun> run;
  bool stored = true;
};

// Reconciles the run, which the caller holds (a claim or a hold of the live-run table), from
// its row as just read (`row`, none when there is none). `settle_as`: the status a run found
// "running" takes, given only by a caller that knows nothing executes it (it holds the run
// folder's lock, or an execution that stopped handed the run over to catch up); none leaves
// "running" as it is. An execution that stops settles what it stored itself
// (RunSession::settle_stopped), from what it knows it wrote.
// `write_row` false: the row is not written now (the database just refused one) and is
// reported as not stored. Failures of the files are logged, not returned; a row the database
// refuses is `stored` false.
Reconciled reconcile_held(const AppContext& app, const std::string& run_id,
                          const std::optional<std::filesystem::path>& runs_dir,
                          std::optional<WorkflowRun> row, std::optional<RunStatus> settle_as,
                          bool write_row = true);

// Whether the run's row and checkpoint could disagree: it says "running", its checkpoint is
// marked ahead of it, or it completed with a checkpoint left. Looks at the files only.
bool may_disagree(const WorkflowRun& row, const std::optional<std::filesystem::path>& runs_dir);

// A run as the host reads it: the stored row, reconciled first when it may disagree and
// nothing executes it (a run held or executing is given as stored).
infra::Result<std::optional<WorkflowRun>> read_run(const AppContext& app, std::string_view run_id);
// The same for each run of a list. Only a run's own runs folder, noted when it saved, is
// looked at: a runs folder a list names is not taken for the folder of runs it never held.
void reconcile_listed(const AppContext& app, std::vector<WorkflowRun>& runs);

// Start-up: every stored run whose runs folder is known and that may disagree is reconciled;
// logs "runs reconciled" once it is done.
void reconcile_at_start(const AppContext& app);

// Hands the run to the process's RowCatchUp (row_catch_up.h): reconciled (with `settle_as` for a "running" one)
// until its row lands.
void catch_up_later(const AppContext& app, const std::string& run_id,
                    const std::optional<std::filesystem::path>& runs_dir,
                    std::optional<RunStatus> settle_as);

}  // namespace feature::workflow::runs
