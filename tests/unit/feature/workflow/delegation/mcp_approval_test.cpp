/*
 * Checks, row by row, whether calling an MCP tool needs approval under a given policy. The exact
 * lower-case policies "none" and "all" settle the answer alone; for the other policies in the
 * table, the empty one included, the tool name decides. Each row becomes its own test case, and
 * PrintTo gives it a readable form in reports.
 */
#include "feature/workflow/delegation/mcp_approval.h"

#include <gtest/gtest.h>

namespace feature::workflow::delegation {
namespace {

struct ApprovalCase {
  const char* policy;
  const char* tool;
  bool needs_approval;
};

void PrintTo(const ApprovalCase& c, std::ostream* os) { *os << c.policy << " / " << c.tool; }

class RequiresMcpApproval : public ::testing::TestWithParam<ApprovalCase> {};

TEST_P(RequiresMcpApproval, FollowsThePolicyThenTheToolName) {
  const auto& c = GetParam();
  EXPECT_EQ(requires_mcp_approval(c.policy, c.tool), c.needs_approval);
}

// "None" and "ALL" miss the exact match, so under "None" read_file passes on its name while
// git_commit does not. Name matching ignores case and looks inside words: credit_report needs
// approval, and it contains "edit".
INSTANTIATE_TEST_SUITE_P(
    Table, RequiresMcpApproval,
    ::testing::Values(ApprovalCase{"none", "delete_everything", false},
                      ApprovalCase{"all", "read_file", true},
                      ApprovalCase{"None", "read_file", false},
                      ApprovalCase{"None", "git_commit", true},
                      ApprovalCase{"ALL", "search", false},
                      ApprovalCase{"destructive", "Apply_Patch_v2", true},
                      ApprovalCase{"destructive", "credit_report", true},
                      ApprovalCase{"destructive", "RUN_TERMINAL_CMD", true},
                      ApprovalCase{"destructive", "overwrite", true},
                      ApprovalCase{"destructive", "read_file", false},
                      ApprovalCase{"destructive", "search", false},
                      ApprovalCase{"destructive", "default", false},
                      ApprovalCase{"", "git_write_tree", true}));

}  // namespace
}  // namespace feature::workflow::delegation
