/*
 * Checks the JSON file that a delegated task is written to, in a folder named after its run, and
 * the path form in which two spellings of one folder compare equal. The tests work on a real
 * temporary folder, so refusals are judged by what is left on disk as well as by the error.
 */
#include "feature/workflow/delegation/delegated_task_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "feature/workflow/delegation/delegated_task_fixture.h"
#include "support/temp_dir.h"

namespace feature::workflow::delegation {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::ErrorKind;
using testing::pending_task;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Binary mode keeps line endings as written, so the text can be compared byte for byte. A file
// that cannot be opened reads as empty.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(WriteMcpTask, WritesThePrettyTaskOfTheLatestRegistration) {
  test_support::TempDir dir;
  // The path depends on the run id and not on the step, so the write for step 3 replaces this one
  // for step 2.
  ASSERT_TRUE(write_mcp_task(dir.path(), pending_task("run-1", 2)).ok());
  McpDelegatedTask later = pending_task("run-1", 3);
  later.workspace_root = "/ws";
  ASSERT_TRUE(write_mcp_task(dir.path(), later).ok());
  const std::string text = read_file(mcp_task_path(dir.path(), "run-1"));
  // Comparing the whole text fixes the key order, the two-space indent, the explicit null and the
  // missing final newline.
  EXPECT_EQ(text,
            "{\n"
            "  \"runId\": \"run-1\",\n"
            "  \"workflowId\": \"wf\",\n"
            "  \"stepIndex\": 3,\n"
            "  \"nodeId\": \"n3\",\n"
            "  \"agentId\": \"coder\",\n"
            "  \"agentName\": \"Coder\",\n"
            "  \"systemPrompt\": \"You write code.\",\n"
            "  \"userPrompt\": \"Fix the bug\",\n"
            "  \"initialInput\": \"the report\",\n"
            "  \"previousOutput\": \"the plan\",\n"
            "  \"workspaceRoot\": \"/ws\",\n"
            "  \"status\": \"pending\",\n"
            "  \"claimedBy\": null,\n"
            "  \"createdAt\": \"2025-01-01T10:00:00+00:00\",\n"
            "  \"updatedAt\": \"2025-01-01T10:00:00+00:00\"\n"
            "}");
}

TEST(WriteMcpTask, RefusesAnUnsafeRunIdBeforeTouchingTheDisk) {
  test_support::TempDir dir;
  // The runs folder does not exist yet, so its absence afterwards shows that the id is checked
  // before a folder is made.
  auto status = write_mcp_task(dir.path() / "runs", pending_task("../escape", 1));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), AppError::invalid_params("unsafe run id: ../escape"));
  EXPECT_FALSE(fs::exists(dir.path() / "runs"));
  EXPECT_FALSE(fs::exists(dir.path() / "escape"));
}

TEST(WriteMcpTask, ReportsAFolderThatCannotBeMade) {
  test_support::TempDir dir;
  dir.write("blocker", "a file where the runs folder should be");
  auto status = write_mcp_task(dir.path() / "blocker", pending_task());
  ASSERT_FALSE(status.ok());
  // A disk failure is Internal, unlike the InvalidParams of a bad run id.
  EXPECT_EQ(status.error().kind(), ErrorKind::Internal);
  EXPECT_THAT(status.error().message(), StartsWith("mkdir " + (dir.path() / "blocker" / "run-1").string() + ": "));
}

TEST(ComparableFolder, MeetsForSpellingsOfOneFolder) {
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "runs");
  fs::create_symlink(dir.path() / "runs", dir.path() / "link");
  // The expected path is normalized too, since the temporary folder's own path may contain links.
  const fs::path want = comparable_folder(dir.path() / "runs");
  EXPECT_EQ(comparable_folder(dir.path() / "link"), want);
  EXPECT_EQ(comparable_folder(dir.path() / "runs" / ""), want);
  // No folder x exists, so the `..` has to be resolved without it.
  EXPECT_EQ(comparable_folder(dir.path() / "x" / ".." / "runs"), want);
  EXPECT_NE(comparable_folder(dir.path() / "other"), want);
}

}  // namespace
}  // namespace feature::workflow::delegation
