/*
 * Runs listing, lookup, publishing and deletion of workflow definitions against real YAML files in
 * a temporary folder. Listing and lookup take the same three optional folders, so the tests place
 * copies of one id in them and check which copy wins. Publishing takes a base folder and a
 * relative one, and its result is read back through the same lookup.
 */
#include "feature/workflow/definition/store.h"

#include <gtest/gtest.h>

#include "feature/catalog/log_capture.h"
#include "support/temp_dir.h"

namespace feature::workflow::definition {
namespace {

using catalog::testing::LogCapture;
using test_support::TempDir;
using test_support::read_text;

// Zero nodes needs the explicit `[]`, because a bare `nodes:` is a YAML null and not an empty
// list. With nodes = 2 the text lists n0 and n1 before the edges and the version.
std::string workflow_yaml(const std::string& id, const std::string& name, int nodes = 0) {
  std::string text = "id: " + id + "\nname: " + name + "\nnodes:\n";
  if (nodes == 0) text = "id: " + id + "\nname: " + name + "\nnodes: []\n";
  for (int i = 0; i < nodes; ++i) {
    text += "  - id: n" + std::to_string(i) + "\n    type: agent\n    position: {x: 0, y: 0}\n"
            "    data: {label: L}\n";
  }
  return text + "edges: []\nversion: 1\n";
}

class WorkflowStoreTest : public ::testing::Test {
 protected:
  // The first entry is a workspace root, whose files lie under .orvikflow/workflows; the other two
  // folders hold their files directly.
  WorkflowStoreParams all() const { return {t / "ws", t / "named", t / "shipped"}; }
  TempDir t;
};

TEST_F(WorkflowStoreTest, ListSummariesAcrossFolders) {
  t.write("shipped/a.workflow.yaml", workflow_yaml("a", "Shipped a", 1));
  t.write("ws/.orvikflow/workflows/a.workflow.yaml", workflow_yaml("a", "Workspace a", 3));
  t.write("named/other.yaml", workflow_yaml("b", "beta"));
  t.write("named/c.workflow.yml", workflow_yaml("c", "Alpha"));
  t.write("named/notes.txt", workflow_yaml("n", "notes"));
  fs::path broken = t.write("named/broken.yaml", "id: x\nname: X\nnodes: []\nedges: []\n");

  LogCapture log;
  auto list = list_workflows(all());
  // Six files give three entries: the workspace copy of a hides the shipped one, notes.txt has no
  // YAML extension, and the broken file is skipped. Names sort by byte, so "Workspace a" comes
  // before "beta".
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Alpha");
  EXPECT_EQ(list[1].name, "Workspace a");
  EXPECT_EQ(list[1].node_count, 3u);
  EXPECT_EQ(list[2].id, "b");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("warning workflows: skip " + broken.string() +
                                     ": Invalid params: invalid workflow YAML " + broken.string() +
                                     ": missing field `version`",
                                 0),
            0u)
      << log.lines()[0];

  EXPECT_EQ((*get_workflow("a", all()))->name, "Workspace a");
  // Lookup goes by file name, and b lives in other.yaml, so a workflow can be listed and still not
  // be found by its id. That is an empty result, not an error.
  EXPECT_FALSE(*get_workflow("b", all()));
  EXPECT_FALSE(*get_workflow("c", all()));  // a .yml twin is never read by id
}

TEST_F(WorkflowStoreTest, BrokenFileFailsGetInsteadOfFallingBack) {
  t.write("shipped/a.workflow.yaml", workflow_yaml("a", "Shipped a"));
  fs::path broken = t.write("ws/.orvikflow/workflows/a.workflow.yaml", "id: a\nname: [\n");
  auto got = get_workflow("a", all());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), infra::ErrorKind::InvalidParams);
  EXPECT_EQ(got.error().message().rfind("invalid workflow YAML " + broken.string() + ": ", 0), 0u);
  // Listing skips the broken workspace copy, so the shipped one shows through where a lookup
  // fails.
  EXPECT_EQ(list_workflows(all())[0].name, "Shipped a");
}

TEST_F(WorkflowStoreTest, PublishKeepsAnyGraphAndChecksTheId) {
  WorkflowDefinition w;
  w.id = "flow";
  w.name = "Flow";
  w.version = 9;
  // Neither end names an existing node; publishing writes the edge as it is and keeps version 9.
  WorkflowEdge dangling{"e", "ghost", "nowhere"};
  w.edges.push_back(dangling);

  auto written = publish_workflow(w, t / "ws", "flows");
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(*written, w);
  EXPECT_EQ(read_text(t / "ws/flows/flow.workflow.yaml"),
            "id: flow\nname: Flow\nnodes: []\nedges:\n- id: e\n  source: ghost\n  target: nowhere\n"
            "version: 9\n");
  auto got = get_workflow("flow", {std::nullopt, t / "ws/flows", std::nullopt});
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ(**got, w);

  w.id = "a/b";
  EXPECT_EQ(publish_workflow(w, t / "ws", "flows").error().message(), "unsafe workflow id: a/b");
  EXPECT_EQ(delete_workflow("", t / "ws", "flows").error().message(), "workflow id is required");
  EXPECT_EQ(get_workflow("x..y", all()).error().message(), "unsafe workflow id: x..y");

  EXPECT_TRUE(*delete_workflow("flow", t / "ws", "flows"));
  // Deleting what is already gone succeeds with false.
  EXPECT_FALSE(*delete_workflow("flow", t / "ws", "flows"));
}

TEST(WorkflowFilePathTest, IdAsPassed) {
  EXPECT_EQ(workflow_file_path("/d", "x"), fs::path("/d/x.workflow.yaml"));
}

}  // namespace
}  // namespace feature::workflow::definition
