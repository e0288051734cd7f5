/*
 * Checks that building an execution context copies the request's folders into the separate
 * settings for agents, tools, API targets and skills. Nothing is trimmed or filled in on the way,
 * and a folder the request leaves out stays unset.
 */
#include "feature/workflow/executor/context.h"

#include <gtest/gtest.h>

#include "support/app_context.h"

namespace {

using namespace feature::workflow::executor;

TEST(ExecutionContextTest, FoldersComeFromTheRequestUnchanged) {
  const auto app = test_support::make_app_context();
  WorkflowStreamRequest request;
  // The spaces around "ws" would reveal trimming in any of the three places the root is read back.
  request.workspace_root = " ws ";
  request.agents_dir = "agents";
  request.bundled_tools_dir = "shipped-tools";
  // Empty text is passed on as empty text, unlike the bundled folder, which is left out and stays
  // unset.
  request.api_targets_dir = "";
  request.bundled_plugins_dir = "plugins";
  const ExecutionContext ctx = build_execution_context(*app, std::nullopt, request, {});
  EXPECT_EQ(ctx.agent_dirs.workspace_root, std::filesystem::path(" ws "));
  EXPECT_EQ(ctx.agent_dirs.agents_dir, std::filesystem::path("agents"));
  EXPECT_FALSE(ctx.agent_dirs.bundled_agents_dir);
  EXPECT_EQ(ctx.tool_dirs.bundled_tools_dir, std::filesystem::path("shipped-tools"));
  EXPECT_FALSE(ctx.tool_dirs.tools_dir);
  EXPECT_EQ(ctx.api_target_dirs.workspace_root, " ws ");
  EXPECT_EQ(ctx.api_target_dirs.dir, "");
  EXPECT_FALSE(ctx.api_target_dirs.bundled_dir);
  EXPECT_EQ(ctx.skills.workspace_root, " ws ");
  EXPECT_EQ(ctx.skills.bundled_plugins_dir, "plugins");
  EXPECT_FALSE(ctx.runs_dir);
}

}  // namespace
