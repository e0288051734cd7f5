/*
 * Exercises the table of delegated MCP tasks, keyed by run id and step index, through its life
 * cycle: register, claim, take, then release or finish. Claiming marks a task but leaves it
 * visible, while taking hides it and hands out a ticket that release and finish must present. A
 * new registration under the same key overrides whatever state was there, a take in progress
 * included.
 */
#include "feature/workflow/delegation/mcp_runtime_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "feature/workflow/delegation/delegated_task_fixture.h"

namespace feature::workflow::delegation {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using testing::pending_task;

// Registration replaces the whole record under the key, so the earlier claim by "a" disappears
// with the old prompt and the table still holds one entry.
TEST(McpRuntimeState, RegisteringAgainReplacesTheTaskAsPending) {
  McpRuntimeState table;
  table.register_task(pending_task());
  ASSERT_TRUE(table.claim_task("run-1", 3, "a").ok());
  McpDelegatedTask again = pending_task();
  again.user_prompt = "second";
  table.register_task(again);
  EXPECT_EQ(table.size(), 1u);
  auto got = table.get_task("run-1", 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, TaskStatus::Pending);
  EXPECT_EQ(got->claimed_by, std::nullopt);
  EXPECT_EQ(got->user_prompt, "second");
}

// A claim is not exclusive: "b" takes over from "a" without an error. Only the finished status
// blocks it, and the refused claim by "c" leaves claimed_by at "b".
TEST(McpRuntimeState, ClaimsReplaceTheClaimantAndRefuseFinishedTasks) {
  McpRuntimeState table;
  table.register_task(pending_task());
  ASSERT_TRUE(table.claim_task("run-1", 3, "a").ok());
  auto second = table.claim_task("run-1", 3, "b");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->status, TaskStatus::Claimed);
  EXPECT_EQ(second->claimed_by, "b");
  EXPECT_NE(second->updated_at, pending_task().updated_at);

  McpDelegatedTask finished = *table.get_task("run-1", 3);
  finished.status = TaskStatus::Failed;
  // Registration keeps the status it is given, so this puts a Failed task in the table without
  // going through take and finish.
  table.register_task(finished);
  auto late = table.claim_task("run-1", 3, "c");
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), AppError::invalid_params("mcp task already finished: failed"));
  EXPECT_EQ(table.get_task("run-1", 3)->claimed_by, "b");
}

TEST(McpRuntimeState, UnknownKeysAreNotFound) {
  McpRuntimeState table;
  EXPECT_EQ(table.claim_task("run-1", 3, "a").error().message(), "mcp task not found: run-1:3");
  EXPECT_EQ(table.take_task("run-1", 3).error().message(), "mcp task not found: run-1:3");
}

TEST(McpRuntimeState, ListsPendingAndClaimedOnly) {
  McpRuntimeState table;
  const TaskStatus statuses[] = {TaskStatus::Pending, TaskStatus::Pending, TaskStatus::Completed,
                                 TaskStatus::Failed};
  for (std::uint64_t i = 0; i < 4; ++i) {
    McpDelegatedTask task = pending_task("r", i);
    task.status = statuses[i];
    table.register_task(task);
  }
  // Step 1 becomes Claimed here, so the four entries cover Pending, Claimed, Completed and Failed;
  // steps 0 and 1 are expected, in no fixed order.
  ASSERT_TRUE(table.claim_task("r", 1, "a").ok());
  std::vector<std::uint64_t> listed;
  for (const auto& t : table.list_pending()) listed.push_back(t.step_index);
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre(0u, 1u));
}

TEST(McpRuntimeState, ATakenTaskIsGoneForOthersUntilReleased) {
  McpRuntimeState table;
  table.register_task(pending_task(), fs::path("/runs"));
  auto taken = table.take_task("run-1", 3);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken->runs_dir, fs::path("/runs"));
  EXPECT_FALSE(table.take_task("run-1", 3).ok());
  EXPECT_FALSE(table.get_task("run-1", 3));
  EXPECT_TRUE(table.list_pending().empty());
  EXPECT_FALSE(table.claim_task("run-1", 3, "a").ok());

  // Release needs the ticket from the take and makes the task visible again. The next take issues
  // a different ticket, so the first holder can no longer finish the task.
  table.release_task("run-1", 3, taken->ticket);
  EXPECT_TRUE(table.get_task("run-1", 3));
  auto again = table.take_task("run-1", 3);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(table.finish_taken_task("run-1", 3, taken->ticket, TaskStatus::Completed).ok());  // stale ticket
  EXPECT_TRUE(table.finish_taken_task("run-1", 3, again->ticket, TaskStatus::Completed).ok());
  // Finishing drops the entry from the table instead of keeping it with a Completed status.
  EXPECT_EQ(table.size(), 0u);
}

TEST(McpRuntimeState, ARegistrationWhileTakenWinsOverTheTaker) {
  McpRuntimeState table;
  table.register_task(pending_task());
  auto taken = table.take_task("run-1", 3);
  ASSERT_TRUE(taken.ok());
  // Registering during the take puts a fresh entry under the key that the old ticket does not
  // match. Finishing with that ticket reports not found, and releasing with it leaves the new
  // Pending task as it is.
  table.register_task(pending_task());
  EXPECT_EQ(table.finish_taken_task("run-1", 3, taken->ticket, TaskStatus::Completed).error().message(),
            "mcp task not found: run-1:3");
  table.release_task("run-1", 3, taken->ticket);
  EXPECT_EQ(table.get_task("run-1", 3)->status, TaskStatus::Pending);
}

}  // namespace
}  // namespace feature::workflow::delegation
