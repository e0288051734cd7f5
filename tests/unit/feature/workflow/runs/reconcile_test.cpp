/*
 * Checks how a run's database row and the checkpoint in its folder are brought back into
 * agreement. Each test seeds a row, a folder with its manifest and usually a checkpoint that may
 * be marked ahead, then reconciles and reads the results back from storage and disk. All of it
 * happens under the single id run-1, so state must be cleared before that id is seeded again. Two
 * tests also make the database refuse upserts: one shows what is kept until the row lands, the
 * other drives the background retry.
 */
#include "feature/workflow/runs/reconcile.h"

#include <future>

#include <gtest/gtest.h>

#include "feature/workflow/executor/engine_fixture.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/row_catch_up.h"
#include "feature/workflow/runs/run_folder.h"
#include "infra/fs/file_io.h"

namespace {

using namespace feature::workflow;
namespace fs = std::filesystem;

runs::WorkflowStepRun step(std::string node) {
  return runs::WorkflowStepRun{.node_id = std::move(node), .status = StepStatus::Completed, .output = "out of " + node};
}

class ReconcileTest : public engine_testing::EngineTest {
 protected:
  // Dated one day before what checkpoint_of writes. By timestamp alone the checkpoint is therefore
  // the newer one in every case, even where the completed row wins.
  runs::WorkflowRun row(RunStatus status, std::vector<std::string> nodes) {
    runs::WorkflowRun run;
    run.id = "run-1";
    run.workflow_id = "wf";
    run.status = status;
    run.initial_input = "in";
    run.created_at = run.updated_at = "2020-01-01T00:00:00+00:00";
    for (auto& n : nodes) run.steps.push_back(step(n));
    return run;
  }

  // `run_id` can differ from the run's own id, so that a foreign checkpoint can be placed in
  // run-1's folder.
  runs::WorkflowCheckpoint checkpoint_of(const runs::WorkflowRun& run, std::string run_id = "run-1") {
    runs::WorkflowCheckpoint cp;
    cp.run_id = std::move(run_id);
    cp.workflow_id = run.workflow_id;
    // The index is the number of finished steps: with a and b done it is 2, the zero-based place
    // of c in execution_order.
    cp.next_step_index = run.steps.size();
    cp.initial_input = run.initial_input;
    cp.completed_steps = run.steps;
    cp.execution_order = {"a", "b", "c"};
    cp.status = run.status;
    cp.updated_at = "2020-01-02T00:00:00+00:00";
    return cp;
  }

  // Stores `stored` and writes `checkpoint` (marked ahead when `ahead`) in run-1's folder.
  void given(const runs::WorkflowRun& stored, const std::optional<runs::WorkflowCheckpoint>& checkpoint, bool ahead) {
    // ASSERT macros need a void function and return only from that function. A failed seed is
    // reported, but the calling test goes on.
    ASSERT_TRUE(storage_->upsert_run(stored).ok());
    ASSERT_TRUE(runs::ensure_run_dir(runs_, "run-1", "wf", "Flow").ok());
    ASSERT_TRUE(runs::write_manifest(runs_, stored, "Flow", std::nullopt).ok());
    // The folder and its manifest exist by now, so a case without a checkpoint still has a run
    // folder.
    if (!checkpoint) return;
    const std::string text = infra::codec::encode_pretty_json(*checkpoint);
    ASSERT_TRUE((ahead ? runs::write_checkpoint_ahead(app_.checkpoint_locks(), runs_, "run-1", text)
                       : runs::write_checkpoint_text(app_.checkpoint_locks(), runs_, "run-1", text))
                    .ok());
  }

  // Reads the row anew on each call, so a second call after a refused write starts from the old
  // row, not from the reconciled one the first call returned.
  runs::Reconciled reconcile(std::optional<RunStatus> settle_as, bool write_row = true) {
    return runs::reconcile_held(app_, "run-1", runs_, stored("run-1"), settle_as, write_row);
  }

  // Uses EXPECT because ASSERT cannot return from a function with a value. A failed load is
  // recorded as a test failure and then looks like a missing checkpoint to the caller.
  std::optional<runs::WorkflowCheckpoint> checkpoint_now() {
    auto loaded = runs::load_checkpoint(runs_, "run-1");
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? *loaded : std::nullopt;
  }
};

TEST_F(ReconcileTest, TheLaterOfRowAndCheckpointHolds) {
  struct Case {
    const char* what;
    runs::WorkflowRun row;
    std::optional<runs::WorkflowCheckpoint> checkpoint;
    bool ahead;
    // The status given to a run that still reads Running once row and checkpoint are compared;
    // nullopt leaves it Running. A Completed row stays Completed even with Paused here. A Failed
    // row with one step and a Running checkpoint with two first takes over both steps and is then
    // settled, ending Paused with 2.
    std::optional<RunStatus> settle_as;
    // What the row and the checkpoint say after.
    RunStatus row_status;
    std::size_t row_steps;
    // nullopt expects no checkpoint afterwards, either because it was removed or because there was
    // none to begin with.
    std::optional<RunStatus> checkpoint_status;
  };
  const runs::WorkflowRun completed = row(RunStatus::Completed, {"a", "b", "c"});
  const runs::WorkflowRun paused_one = row(RunStatus::Paused, {"a"});
  const runs::WorkflowRun paused_two = row(RunStatus::Paused, {"a", "b"});
  const runs::WorkflowRun running_one = row(RunStatus::Running, {"a"});
  const runs::WorkflowRun running_two = row(RunStatus::Running, {"a", "b"});
  const runs::WorkflowRun failed_one = row(RunStatus::Failed, {"a"});
  const Case cases[] = {
      {"a completed row is final: its checkpoint goes", completed, checkpoint_of(paused_two), true, RunStatus::Paused,
       RunStatus::Completed, 3, std::nullopt},
      {"a checkpoint ahead: the row follows", paused_one, checkpoint_of(paused_two), true, std::nullopt,
       RunStatus::Paused, 2, RunStatus::Paused},
      {"a failed row a resume went on from: the row follows", failed_one, checkpoint_of(running_two), true,
       RunStatus::Paused, RunStatus::Paused, 2, RunStatus::Paused},
      {"a running run nothing executes is settled, the checkpoint first", running_one, checkpoint_of(running_two),
       true, RunStatus::Paused, RunStatus::Paused, 2, RunStatus::Paused},
      {"a running run that may execute elsewhere is followed, not settled", running_one, checkpoint_of(running_two),
       true, std::nullopt, RunStatus::Running, 2, RunStatus::Running},
      {"a running row without a checkpoint is settled alone", running_one, std::nullopt, false, RunStatus::Failed,
       RunStatus::Failed, 1, std::nullopt},
      {"another run's checkpoint is not taken", paused_one, checkpoint_of(paused_two, "run-0"), true,
       RunStatus::Paused, RunStatus::Paused, 1, RunStatus::Paused},
      {"agreeing ones stay", paused_two, checkpoint_of(paused_two), false, RunStatus::Paused, RunStatus::Paused, 2,
       RunStatus::Paused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case reuses run-1, so the row and the whole runs folder left by the case before must
    // go first.
    ASSERT_TRUE(storage_->delete_run("run-1").ok());
    std::error_code ignored;
    fs::remove_all(runs_, ignored);
    given(c.row, c.checkpoint, c.ahead);

    const runs::Reconciled out = reconcile(c.settle_as);
    ASSERT_TRUE(out.run.has_value());
    // Expected even where the row had nothing to change, as in the case of agreeing ones.
    EXPECT_TRUE(out.stored);
    const runs::WorkflowRun now = stored("run-1");
    EXPECT_EQ(out.run->status, now.status);
    EXPECT_EQ(now.status, c.row_status);
    EXPECT_EQ(now.steps.size(), c.row_steps);
    const std::optional<runs::WorkflowCheckpoint> cp = checkpoint_now();
    EXPECT_EQ(cp.has_value(), c.checkpoint_status.has_value());
    if (cp && c.checkpoint_status) EXPECT_EQ(cp->status, *c.checkpoint_status);
    // The foreign checkpoint has two steps while the row keeps its one, so a count of 2 shows that
    // the file was not rewritten from the row. The mark and manifest checks below are not made for
    // this case.
    if (c.checkpoint && c.checkpoint->run_id != "run-1") {
      EXPECT_EQ(cp->completed_steps.size(), 2u) << "the copied checkpoint is left as it is";
      continue;
    }
    EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1")) << "nothing is left to catch up";
    // The manifest tells what the row tells.
    auto text = infra::fs::read_utf8_file(runs::run_dir(runs_, "run-1") / runs::kManifestFile);
    ASSERT_TRUE(text.ok());
    auto manifest = infra::codec::decode_json_text<runs::RunManifest>(*text);
    ASSERT_TRUE(manifest.ok());
    EXPECT_EQ(manifest->status, now.status);
  }
}

TEST_F(ReconcileTest, ARowTheDatabaseRefusesIsGivenReconciledAndKeepsTheMarkUntilItLands) {
  given(row(RunStatus::Running, {"a"}), checkpoint_of(row(RunStatus::Running, {"a", "b"})), true);
  // Turned on only after seeding, because given() itself has to upsert the row.
  storage_->fail_run_upserts(true);

  const runs::Reconciled refused = reconcile(RunStatus::Paused);
  EXPECT_FALSE(refused.stored);
  ASSERT_TRUE(refused.run.has_value());
  // The caller gets the reconciled run, Paused with two steps, although the database still holds
  // the Running one.
  EXPECT_EQ(refused.run->status, RunStatus::Paused);
  EXPECT_EQ(refused.run->steps.size(), 2u);
  EXPECT_EQ(stored("run-1").status, RunStatus::Running);
  EXPECT_EQ(checkpoint_now()->status, RunStatus::Paused) << "the checkpoint is settled first";
  EXPECT_TRUE(runs::checkpoint_ahead(runs_, "run-1"));

  // Told not to write the row (the database just refused one): nothing is tried.
  const int tries = storage_->run_upserts();
  // `stored` is false for a refused write as well as for one not tried. Only the unchanged upsert
  // count tells the two apart.
  EXPECT_FALSE(reconcile(RunStatus::Paused, false).stored);
  EXPECT_EQ(storage_->run_upserts(), tries);

  storage_->fail_run_upserts(false);
  // The checkpoint was already settled as Paused by the refused attempt, so what remains is for
  // the row to follow it.
  const runs::Reconciled landed = reconcile(RunStatus::Paused);
  EXPECT_TRUE(landed.stored);
  EXPECT_EQ(stored("run-1").status, RunStatus::Paused);
  EXPECT_EQ(stored("run-1").steps.size(), 2u);
  EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1"));
}

TEST_F(ReconcileTest, ACheckpointWithoutARowIsLeftAndItsMarkGoes) {
  given(row(RunStatus::Paused, {"a"}), checkpoint_of(row(RunStatus::Paused, {"a", "b"})), true);
  // given() always stores a row, so it is deleted again here. The nullopt passed below stands for
  // that absent row; the fixture's reconcile() would look one up.
  ASSERT_TRUE(storage_->delete_run("run-1").ok());
  const runs::Reconciled out = runs::reconcile_held(app_, "run-1", runs_, std::nullopt, RunStatus::Paused);
  EXPECT_FALSE(out.run.has_value());
  EXPECT_FALSE(storage_->get_run("run-1")->has_value()) << "a deleted run is never brought back";
  EXPECT_EQ(checkpoint_now()->completed_steps.size(), 2u);
  EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1"));
}

TEST_F(ReconcileTest, TheBackgroundRetriesARowUntilTheDatabaseTakesIt) {
  given(row(RunStatus::Running, {"a"}), checkpoint_of(row(RunStatus::Running, {"a", "b"})), true);
  storage_->fail_run_upserts(true);
  // The callback below captures these locals by reference. They outlive it because the test does
  // not end before waiting() is 0.
  std::promise<void> tried_twice;
  int tries = 0;
  // Returning false keeps the entry for another round, returning true ends it. The refusal is
  // lifted before the promise is set, so the database takes rows again by the time the wait below
  // returns.
  app_.row_catch_up().add("other", [&] {
    // Let the run's row land once this one has been tried twice.
    if (++tries == 2) {
      storage_->fail_run_upserts(false);
      tried_twice.set_value();
    }
    return tries >= 2;
  });
  runs::catch_up_later(app_, "run-1", runs_, RunStatus::Paused);
  tried_twice.get_future().wait();
  // The run's attempt comes after "other"'s in the same round or the next one.
  while (app_.row_catch_up().waiting() != 0) std::this_thread::yield();
  EXPECT_EQ(stored("run-1").status, RunStatus::Paused);
  EXPECT_EQ(stored("run-1").steps.size(), 2u);
  EXPECT_FALSE(runs::checkpoint_ahead(runs_, "run-1"));
}

}  // namespace
