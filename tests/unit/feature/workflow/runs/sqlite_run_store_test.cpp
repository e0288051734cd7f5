/*
 * Checks the run store by writing runs through it and looking at the result from two sides:
 * through the store's own reads, and through plain SQL on the same database. Each test works on
 * `db_` from its fixture, and a store object is built afresh for every call, so whatever a later
 * call sees has come through `db_` and not from the earlier store object. The run row, its audit
 * rows and its noted folder are tied together only by the run id, and the delete tests check that
 * they go together or stay together.
 */
#include "feature/workflow/runs/sqlite_run_store.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feature/workflow/audit/audit_store.h"
#include "support/test_db.h"

namespace feature::workflow::runs {
namespace {

namespace codec = infra::codec;
using infra::AppError;
using infra::ErrorKind;
using infra::Result;
using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Statement;

using feature::workflow::runs::WorkflowStepRun;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Builds a small running run without steps or a task id. The creation time is the same for every
// run, so only `updated` can account for the order of a listing.
WorkflowRun make_run(std::string id, std::string workflow, std::string updated) {
  WorkflowRun run;
  run.id = std::move(id);
  run.workflow_id = std::move(workflow);
  run.status = RunStatus::Running;
  run.initial_input = "input";
  run.created_at = "2024-01-01T00:00:00+00:00";
  run.updated_at = std::move(updated);
  return run;
}

// Keeps the order of the list, so comparing the ids also checks the sorting.
std::vector<std::string> ids_of(const std::vector<WorkflowRun>& runs) {
  std::vector<std::string> ids;
  for (const auto& r : runs) ids.push_back(r.id);
  return ids;
}

class WorkflowStorageTest : public test_support::DatabaseTest {
 protected:
  // A new store for each call: a test that writes and then reads cannot pass on something merely
  // remembered in the object.
  SqliteRunStore runs() { return SqliteRunStore(db_); }

  // Reads the columns of one run directly, so the stored text is compared before any decoding by
  // the store. SQL NULL is turned into `<null>`, which keeps an absent task id distinct from an
  // empty one. The result is empty when the run has no row or the read failed.
  std::vector<std::string> row_of(std::string_view id) {
    auto row = db_->with_reader([&](Connection& conn) -> Result<std::vector<std::string>> {
      CORVANE_ASSIGN_OR_RETURN(
          Statement stmt,
          conn.prepare("SELECT workflow_id, ifnull(task_id, '<null>'), status, content, "
                       "created_at, updated_at FROM workflow_runs WHERE id = ?1"));
      // Parameters are numbered from 1, while the columns read below are numbered from 0.
      CORVANE_RETURN_IF_ERROR(stmt.bind(1, id));
      CORVANE_ASSIGN_OR_RETURN(bool found, stmt.step());
      std::vector<std::string> out;
      // Without a row there is no column to read, so `found` stops the loop before its first pass.
      for (int i = 0; found && i < 6; ++i) {
        CORVANE_ASSIGN_OR_RETURN(std::string text, stmt.text(i));
        out.push_back(std::move(text));
      }
      return out;
    });
    // An ASSERT macro returns without a value and would not compile in a function that returns a
    // vector, so the failure is recorded here and an empty vector handed back.
    EXPECT_TRUE(row.ok()) << row.error().message();
    return row.ok() ? *row : std::vector<std::string>{};
  }

  // Counts the audit rows of all runs together. A failed query gives -1, which no real count can
  // equal, so the comparison in the test fails.
  std::int64_t audit_rows() {
    auto n = db_->with_reader([](Connection& conn) -> Result<std::int64_t> {
      CORVANE_ASSIGN_OR_RETURN(Statement stmt, conn.prepare("SELECT count(*) FROM outbound_audit"));
      // A bare count yields exactly one row, even for an empty table, so only the error of the
      // step matters here.
      CORVANE_RETURN_IF_ERROR(stmt.step());
      return stmt.int64(0);
    });
    return n.ok() ? *n : -1;
  }

  // A failing ASSERT leaves this helper but not the test that called it. `use_cloud` follows the
  // step number, true for odd steps, and the listing test relies on that to see that each row kept
  // its own values.
  void add_audit(std::string_view run_id, std::int64_t step) {
    ASSERT_TRUE(audit::insert_outbound_audit(*db_, {.run_id = std::string(run_id),
                                             .step_index = step,
                                             .node_id = "node",
                                             .agent_id = "agent",
                                             .model = "model",
                                             .use_cloud = step % 2 != 0,
                                             .masked_payload = "masked",
                                             .replacement_map = "{}"})
                    .ok());
  }

};

// The first write pins the exact content: compact JSON with escaped quotes, `ü` left as it is, and
// no key for the absent task id. The second write uses the same id and must replace both the
// content and the columns beside it.
TEST_F(WorkflowStorageTest, UpsertStoresTheRunWholeAndReplacesIt) {
  WorkflowRun run = make_run("r1", "wf", "2024-01-01T00:00:01+00:00");
  run.steps.push_back({.node_id = "n1",
                       .agent_id = "a",
                       .status = StepStatus::Completed,
                       .input = "in \"quoted\" ü",
                       .output = "out"});
  ASSERT_TRUE(runs().upsert_run(run).ok());
  EXPECT_THAT(row_of("r1"),
              ElementsAre("wf", "<null>", "running",
                          R"({"id":"r1","workflowId":"wf","status":"running",)"
                          R"("initialInput":"input","steps":[{"nodeId":"n1","agentId":"a",)"
                          R"("status":"completed","input":"in \"quoted\" ü","output":"out"}],)"
                          R"("createdAt":"2024-01-01T00:00:00+00:00",)"
                          R"("updatedAt":"2024-01-01T00:00:01+00:00"})",
                          "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:01+00:00"));

  run.task_id = "T-1";
  run.status = RunStatus::Completed;
  run.has_checkpoint = true;
  run.updated_at = "2024-01-01T00:00:02+00:00";
  ASSERT_TRUE(runs().upsert_run(run).ok());
  auto row = row_of("r1");
  // Stops the test before the indexing below, since `row_of` gives an empty vector when it finds
  // nothing.
  ASSERT_EQ(row.size(), 6u);
  EXPECT_EQ(row[1], "T-1");
  EXPECT_EQ(row[2], "completed");
  EXPECT_EQ(row[5], "2024-01-01T00:00:02+00:00");

  auto got = runs().get_run("r1");
  ASSERT_TRUE(got.ok() && got->has_value()) << (got.ok() ? "" : got.error().message());
  // The first star opens the Result, the second the optional in it. An unknown id, as below, is a
  // success with an empty optional, not an error.
  EXPECT_EQ(**got, run);
  auto missing = runs().get_run("r2");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
}

// Unlike an upsert, an update reports through its bool whether a row was there to replace: false
// with no error for the run not yet stored, true once it is.
TEST_F(WorkflowStorageTest, AnUpdateReplacesOnlyARunThatIsStored) {
  WorkflowRun run = make_run("r1", "wf", "2024-01-01T00:00:01+00:00");
  auto absent = runs().update_run(run);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(*absent);
  EXPECT_FALSE(*runs().get_run("r1")) << "an update never brings a run (back) into being";

  ASSERT_TRUE(runs().upsert_run(run).ok());
  run.status = RunStatus::Paused;
  run.task_id = "T-2";
  auto replaced = runs().update_run(run);
  ASSERT_TRUE(replaced.ok());
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(**runs().get_run("r1"), run);
  // The task id and the status are also columns of their own, so they are checked apart from the
  // decoded run: an update of the content alone would leave them stale.
  EXPECT_EQ(row_of("r1")[1], "T-2");
  EXPECT_EQ(row_of("r1")[2], "paused");
}

// The runs are stored in the order old, new, mid, which is neither the expected order nor its
// reverse, so the result can only come from sorting by update time.
TEST_F(WorkflowStorageTest, ListsNewestFirstWithTheLimitAsGiven) {
  ASSERT_TRUE(runs().upsert_run(make_run("old", "a", "2024-01-01T00:00:00+00:00")).ok());
  ASSERT_TRUE(runs().upsert_run(make_run("new", "a", "2024-03-01T00:00:00+00:00")).ok());
  ASSERT_TRUE(runs().upsert_run(make_run("mid", "b", "2024-02-01T00:00:00+00:00")).ok());

  // A limit of 2 drops `old`, 0 gives an empty list and -1 lifts the limit, as SQLite does for a
  // negative LIMIT. The workflow id is matched with regard to case, so `A` finds nothing of `a`.
  const struct {
    std::optional<std::string_view> workflow;
    std::int64_t limit;
    std::vector<std::string> ids;
  } cases[] = {
      {std::nullopt, 2, {"new", "mid"}},
      {std::nullopt, 0, {}},
      {std::nullopt, -1, {"new", "mid", "old"}},
      {"a", 10, {"new", "old"}},
      {"A", 10, {}},
      {"none", 10, {}},
  };
  for (const auto& c : cases) {
    auto listed = runs().list_runs(c.workflow, c.limit);
    ASSERT_TRUE(listed.ok()) << listed.error().message();
    EXPECT_EQ(ids_of(*listed), c.ids) << c.limit;
  }
}

// Two kinds of damage: `bad` holds JSON that breaks off, `short` holds valid JSON that lacks the
// members of a run. Both must give a storage error instead of a half-filled run. The list for
// workflow `a` still succeeds, because the damaged rows belong to `b` and `c`.
TEST_F(WorkflowStorageTest, ACorruptContentFailsEveryReadThatReachesIt) {
  ASSERT_TRUE(runs().upsert_run(make_run("good", "a", "2024-01-01T00:00:00+00:00")).ok());
  // Written with raw SQL to get damaged content into the table. The statements name no columns, so
  // their values depend on the number and order of the table's columns.
  test_support::exec_on_writer(*db_,
                          "INSERT INTO workflow_runs VALUES ('bad', 'b', NULL, 'running', "
                          "'{\"id\":\"bad\"', 'c', '2024-02-01T00:00:00+00:00');"
                          "INSERT INTO workflow_runs VALUES ('short', 'c', NULL, 'running', "
                          "'{\"id\":\"short\"}', 'c', '2023-01-01T00:00:00+00:00');");
  for (const char* id : {"bad", "short"}) {
    auto got = runs().get_run(id);
    ASSERT_FALSE(got.ok()) << id;
    EXPECT_EQ(got.error().kind(), ErrorKind::Storage);
    EXPECT_THAT(got.error().message(), StartsWith("parse workflow run: ")) << id;
  }
  // One damaged row fails the whole list; it is not skipped, and the good run is not returned on
  // its own.
  EXPECT_FALSE(runs().list_runs(std::nullopt, 10).ok());
  EXPECT_FALSE(runs().list_runs("b", 10).ok());
  // The limit keeps the list from reaching the damaged rows.
  auto first = runs().list_runs("a", 10);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(ids_of(*first), std::vector<std::string>{"good"});
}

TEST_F(WorkflowStorageTest, DeleteRemovesTheRunWithItsAuditRows) {
  ASSERT_TRUE(runs().upsert_run(make_run("r1", "a", "u")).ok());
  for (int step : {0, 1, 2}) add_audit("r1", step);
  add_audit("orphan", 0);
  add_audit("other", 0);

  auto deleted = runs().delete_run("r1");
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(runs().get_run("r1")->has_value());
  // Five audit rows were added, three of them for `r1`, so 5 - 3 = 2 are left: those of `orphan`
  // and `other`.
  EXPECT_EQ(audit_rows(), 2);

  // No run row: false, and the audit rows of that id go all the same.
  auto orphan = runs().delete_run("orphan");
  ASSERT_TRUE(orphan.ok());
  EXPECT_FALSE(*orphan);
  EXPECT_EQ(audit_rows(), 1);
}

TEST_F(WorkflowStorageTest, AFailedDeleteLeavesTheRunAndItsAuditIntact) {
  ASSERT_TRUE(runs().upsert_run(make_run("r1", "a", "u")).ok());
  for (int step : {0, 1}) add_audit("r1", step);
  // RAISE(ABORT) undoes only the statement that fired the trigger and leaves an open transaction
  // open. Audit rows deleted earlier in it come back only through a rollback, which is what the
  // count of 2 below checks.
  test_support::exec_on_writer(*db_,
                          "CREATE TRIGGER keep_runs BEFORE DELETE ON workflow_runs "
                          "BEGIN SELECT RAISE(ABORT, 'runs are kept'); END;");

  auto deleted = runs().delete_run("r1");
  ASSERT_FALSE(deleted.ok());
  // The text raised by the trigger arrives unchanged as the message of the storage error.
  EXPECT_EQ(deleted.error(), AppError::storage("runs are kept"));
  EXPECT_TRUE(runs().get_run("r1")->has_value());
  EXPECT_EQ(audit_rows(), 2);

  // The writer is not left inside the failed transaction.
  ASSERT_TRUE(runs().upsert_run(make_run("r2", "a", "u")).ok());
}

// One folder is kept per run id, so the second note for `r1` replaces the first. A note may be
// made for an id without a run row; it can then be deleted but does not show up in the listing.
TEST_F(WorkflowStorageTest, ARunsFolderIsKeptPerRunListedWithItsStatusAndGoesWithTheRun) {
  ASSERT_TRUE(runs().upsert_run(make_run("r1", "a", "u")).ok());
  auto r2 = make_run("r2", "a", "u");
  r2.status = RunStatus::Paused;
  ASSERT_TRUE(runs().upsert_run(r2).ok());
  ASSERT_TRUE(runs().remember_runs_folder("r1", "/old/runs").ok());
  ASSERT_TRUE(runs().remember_runs_folder("r1", "/work/runs").ok());
  ASSERT_TRUE(runs().remember_runs_folder("r2", "/work/runs").ok());
  // A folder noted for a run with no row is never listed.
  ASSERT_TRUE(runs().remember_runs_folder("gone", "/work/runs").ok());

  EXPECT_EQ(runs().runs_folder("r1")->value_or(""), "/work/runs");
  EXPECT_FALSE(runs().runs_folder("none")->has_value());
  auto listed = runs().runs_with_folders();
  ASSERT_TRUE(listed.ok());
  // Gathered in a set because the order of the listing is not part of what is checked.
  std::set<std::string> seen;
  for (const auto& f : *listed) seen.insert(f.run_id + " " + f.runs_dir + " " + f.status);
  EXPECT_EQ(seen, (std::set<std::string>{"r1 /work/runs running", "r2 /work/runs paused"}));

  ASSERT_TRUE(runs().delete_run("r1").ok());
  EXPECT_FALSE(runs().runs_folder("r1")->has_value());
  // There is no run row for `gone`, yet the delete must still clear its folder note, just as it
  // clears orphaned audit rows.
  ASSERT_TRUE(runs().delete_run("gone").ok());
  EXPECT_FALSE(runs().runs_folder("gone")->has_value());
}

// Steps are added as 3, 1, 2 and 1 again, so the list must be sorted by step and keep both rows of
// step 1: a repeated step does not overwrite the earlier row.
TEST_F(WorkflowStorageTest, AuditRowsListByStepWithFreshIds) {
  for (int step : {3, 1, 2}) add_audit("r1", step);
  add_audit("r1", 1);
  add_audit("r2", 0);

  auto rows = audit::list_outbound_audit(*db_, "r1");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::vector<std::int64_t> steps;
  std::set<std::string> ids;
  for (const auto& row : *rows) {
    steps.push_back(row.step_index);
    ids.insert(row.id);
    EXPECT_EQ(row.use_cloud, row.step_index % 2 == 1);
    EXPECT_EQ(row.run_id, "r1");
    EXPECT_THAT(row.created_at, ::testing::EndsWith("+00:00"));
    // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, a or b.
    EXPECT_THAT(row.id, ::testing::MatchesRegex(
                            "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  }
  EXPECT_THAT(steps, ElementsAre(1, 1, 2, 3));
  const auto value = codec::encode_json(rows->front());
  std::vector<std::string> keys;
  for (const auto& [key, unused] : value.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("agentId", "createdAt", "id", "maskedPayload", "model", "nodeId",
                                "replacementMap", "runId", "stepIndex", "useCloud"));
  EXPECT_EQ(value["useCloud"], true);
  // Four distinct ids for four rows, so the two rows of step 1 did not share one.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_THAT(*audit::list_outbound_audit(*db_, "none"), IsEmpty());
}

}  // namespace
}  // namespace feature::workflow::runs
