/*
 * Checks the Mermaid graph text made from a folder tree. Some tests build TreeNode values by hand
 * and pass them to walk_node, others scan a real temporary folder through
 * ProjectAnalyzer::generate_mermaid_tree. Node ids come from one counter that runs through the
 * whole walk, so a node more or less changes the ids of those drawn after it, and the expected
 * lines depend on the drawing order.
 */
#include "feature/analyzer/mermaid.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace feature::analyzer::mermaid {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The path is /p/ plus the name however deep the node is placed, so expected paths show no parent
// folders. A file has no child list, whereas a folder made below has one even when it is empty.
TreeNode file(const std::string& name) { return {name, "/p/" + name, NodeType::File, 1, false, std::nullopt}; }
TreeNode folder(const std::string& name, std::vector<TreeNode> children) {
  return {name, "/p/" + name, NodeType::Directory, 0, false, std::move(children)};
}

struct Drawn {
  std::vector<std::string> lines;
  std::map<std::string, std::string> paths;
};

// Starts at depth 0 without a parent and with the counter at 0, so the root is always n0 and has
// no edge leading to it. walk_node adds to the lines and paths it is given.
Drawn draw(const TreeNode& root, std::uint64_t render_depth, bool dirs_only) {
  Drawn d;
  std::uint64_t counter = 0;
  walk_node(root, std::nullopt, 0, render_depth, dirs_only, d.lines, d.paths, counter);
  return d;
}

TEST(SanitizeLabel, ReplacesOnlyQuotesAndMermaidDelimiters) {
  // A double quote becomes the entity #quot;, and angle brackets, braces and pipes become one
  // underscore each, so ">{" gives two. Square and round brackets, line breaks and existing
  // entities pass through unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"plain.txt", "plain.txt"},
      {"say \"hi\"", "say #quot;hi#quot;"},
      {"<a>{b}|c", "_a__b__c"},
      {"[x](y)", "[x](y)"},
      {"line\nbreak", "line\nbreak"},
      {"#quot;", "#quot;"},
      {"\xc3\xa9", "\xc3\xa9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_label(in), out) << in;
}

TEST(GenerateMermaidTree, WorkedExampleByteForByte) {
  TempDir tree;
  tree.write("proj/README.md", "# hi");
  tree.write("proj/src/main.rs", "fn main() {}");
  tree.mkdir("proj/src/util");
  // With a render depth of 1, src is drawn but its two entries, main.rs and util, are folded into
  // the node "... 2 items".
  auto map = ProjectAnalyzer::generate_mermaid_tree(tree / "proj", {}, 1, false);
  ASSERT_TRUE(map.ok()) << map.error().message();
  EXPECT_EQ(map->mermaid,
            "graph TD\n"
            "    n0[\"proj/\"]\n"
            "    n1(\"README.md\")\n"
            "    n0 --> n1\n"
            "    n2[\"src/\"]\n"
            "    n0 --> n2\n"
            "    n3[\"... 2 items\"]\n"
            "    n2 --> n3");
  // The scan reports resolved paths, and the temporary folder may lie behind a symbolic link, so
  // the expected paths are resolved as well.
  const fs::path real = fs::canonical(tree / "proj");
  EXPECT_EQ(map->node_paths, (std::map<std::string, std::string>{{"n0", real.string()},
                                                                  {"n1", (real / "README.md").string()},
                                                                  {"n2", (real / "src").string()}}));
  // The totals count what was scanned, not what was drawn: main.rs and util are included although
  // they appear only in the summary.
  EXPECT_EQ(map->stats.total_files, 2u);
  EXPECT_EQ(map->stats.total_dirs, 3u);
  // Holds when the offset +00:00 is the very end of the time stamp.
  EXPECT_EQ(map->stats.scanned_at.size(), map->stats.scanned_at.find("+00:00") + 6);
}

TEST(GenerateMermaidTree, ScansEightLevelsWhenNoDepthIsGiven) {
  TempDir tree;
  tree.write("r/1/2/3/4/5/6/7/8/9/deep.txt", "");
  auto map = ProjectAnalyzer::generate_mermaid_tree(tree / "r", {}, default_render_depth(), default_dirs_only());
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->stats.total_dirs, 9u);  // r and 1..8; 8 is not listed
  // deep.txt lies below folder 9, beyond the scanned levels, so it is not counted. The cut also
  // leaves no summary node in the drawing.
  EXPECT_EQ(map->stats.total_files, 0u);
  EXPECT_EQ(map->mermaid.find("items"), std::string::npos);
}

TEST(WalkNode, DirsOnlySkipsFilesWithoutUsingIds) {
  const TreeNode root = folder("r", {file("a"), folder("d", {file("b"), file("c")}), file("e"), folder("f", {})});
  const Drawn d = draw(root, 8, true);
  // The skipped files take no numbers: f is n2, directly after d, although b, c and e come between
  // them in the tree.
  EXPECT_EQ(d.lines, (std::vector<std::string>{"    n0[\"r/\"]", "    n1[\"d/\"]", "    n0 --> n1",
                                              "    n2[\"f/\"]", "    n0 --> n2"}));
  EXPECT_EQ(d.paths.size(), 3u);
  EXPECT_EQ(d.paths.at("n1"), "/p/d");
}

TEST(WalkNode, SummaryNodesAtTheRenderDepth) {
  const TreeNode root = folder("r", {file("a"), folder("d", {file("b"), file("c")}), folder("empty", {})});
  struct Case {
    std::uint64_t render_depth;
    bool dirs_only;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      // Depth 0: the root and one summary counting all its entries.
      {0, true, {"    n0[\"r/\"]", "    n1[\"... 3 items\"]", "    n0 --> n1"}},
      // Depth 1: a folder holding only files gets a summary counting them, files not drawn; an
      // empty folder none.
      {1, true,
       {"    n0[\"r/\"]", "    n1[\"d/\"]", "    n0 --> n1", "    n2[\"... 2 items\"]", "    n1 --> n2",
        "    n3[\"empty/\"]", "    n0 --> n3"}},
      {1, false,
       {"    n0[\"r/\"]", "    n1(\"a\")", "    n0 --> n1", "    n2[\"d/\"]", "    n0 --> n2",
        "    n3[\"... 2 items\"]", "    n2 --> n3", "    n4[\"empty/\"]", "    n0 --> n4"}},
      // Below the render depth, a folder of files alone has no edges under dirsOnly.
      {2, true, {"    n0[\"r/\"]", "    n1[\"d/\"]", "    n0 --> n1", "    n2[\"empty/\"]", "    n0 --> n2"}},
  };
  for (const Case& c : cases) {
    const Drawn d = draw(root, c.render_depth, c.dirs_only);
    EXPECT_EQ(d.lines, c.lines) << "render_depth " << c.render_depth << " dirs_only " << c.dirs_only;
  }
  // Summary nodes have no path entry.
  EXPECT_EQ(draw(root, 0, true).paths, (std::map<std::string, std::string>{{"n0", "/p/r"}}));
  // At this depth n3 is the "... 2 items" node under d, which stands for several entries and so
  // has no single path.
  EXPECT_FALSE(draw(root, 1, false).paths.contains("n3"));
}

// Even at render depth 0 an empty folder gets no summary, so "... 0 items" is not drawn.
TEST(WalkNode, EmptyRootIsOneNode) {
  const Drawn d = draw(folder("r", {}), 0, true);
  EXPECT_EQ(d.lines, (std::vector<std::string>{"    n0[\"r/\"]"}));
  EXPECT_EQ(d.paths, (std::map<std::string, std::string>{{"n0", "/p/r"}}));
}

}  // namespace
}  // namespace feature::analyzer::mermaid
