/*
 * Tests how graph context for a project is found and assembled into prompt text. A project name is
 * checked before it becomes a directory name, then the report and the answers to a fixed list of
 * questions are joined as sections. A fake graphify package run by python3 stands in for the real
 * tool, so these tests need an interpreter in /usr/bin or /bin. Problems with single questions
 * appear in the text instead of ending the whole call.
 */
#include "feature/project_graph/project_graph.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "feature/app_context.h"
#include "infra/process/supervisor.h"
#include "support/fake_ollama.h"
#include "support/source_tree.h"
#include "support/temp_dir.h"

namespace feature::project_graph {
namespace {

namespace fs = std::filesystem;

// Emptiness and the dot names are judged after trimming, so " .. " is refused as well. Separators
// of both kinds and control characters are refused anywhere, while dots inside a longer name such
// as "..a" are fine.
TEST(AssertSafeSegmentTest, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"web", true},   {" web ", true}, {"a.b", true},  {"", false},    {"   ", false},
      {".", false},    {"..", false},   {" .. ", false}, {"a/b", false}, {"a\\b", false},
      {"a\tb", false}, {"a\x7f", false}, {"..a", true},
  };
  for (const auto& [name, safe] : cases) {
    auto status = assert_safe_segment(name);
    EXPECT_EQ(status.ok(), safe) << "[" << name << "]";
    if (!safe && !status.ok()) EXPECT_EQ(status.error().message(), "unsafe project name: " + name);
  }
  auto dir = project_graphify_dir("/data", " web ");
  ASSERT_TRUE(dir.ok());
  // Trimming serves the check only: the path keeps the name's spaces, so " web " and "web" are
  // different directories.
  EXPECT_EQ(*dir, fs::path("/data/projects/ web /graphify-out"));
}

TEST(ResolveProjectNameTest, Table) {
  // The name is the last component after the path is normalized by its text. "a/.." collapses to
  // the current directory and, like the root, has no name to offer.
  const std::pair<std::optional<fs::path>, std::optional<std::string>> cases[] = {
      {fs::path("/home/me/shop"), "shop"},
      {fs::path("/home/me/shop/"), "shop"},
      {fs::path("/home/me/shop/."), "shop"},
      {fs::path("shop"), "shop"},
      {fs::path("/"), std::nullopt},
      {fs::path("."), std::nullopt},
      {fs::path("a/.."), std::nullopt},
      {fs::path(""), std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [root, name] : cases) {
    EXPECT_EQ(resolve_project_name(root), name) << (root ? root->string() : "<none>");
  }
}

TEST(MissingGraphContextMessageTest, Text) {
  EXPECT_EQ(missing_graph_context_message("unknown"),
            "## Codebase Graph Context\nNo Graphify index found for project 'unknown'. Run "
            "Graphify on this workspace before spec-gap analysis. Do not invent endpoints from "
            "code \xe2\x80\x94 note this limitation explicitly in gap-report.md.");
}

// Gives each test its own data directory with the output folder for project "web", and a separate
// extension directory that stays empty until ship_graphify is called.
class GraphContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_ = data_.path() / "projects" / "web" / "graphify-out";
    fs::create_directories(out_);
  }
  // Ships the fake graphify in the flat layout, so python3 -m graphify runs it.
  void ship_graphify() {
    fs::path pkg = ext_.path() / "vendor" / "python" / "graphify";
    fs::create_directories(pkg);
    ext_.write("vendor/python/graphify/__init__.py", "");
    fs::copy_file(fs::path(test_support::source_dir()) / "tests/fakes/graphify/fake_graphify.py",
                  pkg / "__main__.py");
    // Setting the root is what makes services() offer the tool; until then every question fails.
    extension_root_ = ext_.path().string();
  }
  std::string context_text() {
    return resolve_project_graph_context(services(), data_.path().string(), "web", {});
  }

  // The system's own interpreter, not a slow version-manager shim earlier on the search path.
  testing_support::ScopedEnv path_{"PATH", "/usr/bin:/bin"};
  test_support::TempDir data_;
  test_support::TempDir ext_;
  fs::path out_;
  infra::process::SpawnerSupervisor supervisor_;
  std::optional<std::string> extension_root_;
  // Built anew on each call, so a test may ship the tool at any point before it asks for the
  // context.
  GraphifyServices services() const {
    return {supervisor_, extension_root_, feature::CallLimits{}.runtime_probe};
  }
};

// Without a graph.json no question is asked, which is why no failure sections appear although no
// extension root is set. The report is copied with its final newline intact, but one made only of
// whitespace adds nothing.
TEST_F(GraphContextTest, ReportOnlyAndBlankReport) {
  data_.write("projects/web/graphify-out/GRAPH_REPORT.md", "# Report\n\nnodes: 3\n");
  EXPECT_EQ(context_text(), "## Graphify Report\n# Report\n\nnodes: 3\n");
  fs::resize_file(out_ / "GRAPH_REPORT.md", 0);
  data_.write("projects/web/graphify-out/GRAPH_REPORT.md", " \n\t\n");
  EXPECT_EQ(context_text(), "");
  // A missing data directory and an unsafe project name both give empty text, not an error.
  EXPECT_EQ(resolve_project_graph_context(services(), std::nullopt, "web", {}), "");
  EXPECT_EQ(resolve_project_graph_context(services(), data_.path().string(), "../web", {}), "");
}

// The graph file makes the questions run, and the missing root then fails each of them. With no
// report in front, the text starts directly at the first query, and a blank line separates the
// sections.
TEST_F(GraphContextTest, WithoutAnExtensionRootEveryQuestionFails) {
  data_.write("projects/web/graphify-out/graph.json", "{}");
  std::string expected;
  for (std::string_view q : kContextQuestions) {
    if (!expected.empty()) expected += "\n\n";
    expected += "## Graph Query: " + std::string(q) +
                "\n(query failed: Invalid params: --extension-root not configured)";
  }
  EXPECT_EQ(context_text(), expected);
}

TEST_F(GraphContextTest, AnswersFollowTheReportAndBlankAnswersAreSkipped) {
  ship_graphify();
  data_.write("projects/web/graphify-out/GRAPH_REPORT.md", "R");
  data_.write("projects/web/graphify-out/graph.json", "{}");
  // The fake repeats the question and the graph path in its answer, so the comparison shows that
  // both reached it unchanged and in order.
  const std::string graph = (out_ / "graph.json").string();
  std::string text = context_text();
  std::string expected = "## Graphify Report\nR";
  for (std::string_view q : kContextQuestions) {
    expected += "\n\n## Graph Query: " + std::string(q) + "\nanswer to " + std::string(q) +
                " from " + graph + "\n(stderr)";
  }
  EXPECT_EQ(text, expected);

  // A blank answer adds no section; a failed one says so and the others are still asked.
  testing_support::ScopedEnv blank("FAKE_GRAPHIFY_BLANK", "controller");
  // The variables reach the fake through the child's environment, and each matches a word in a
  // question. The expected text has question 0 failing with exit code 3, question 1 absent, and
  // question 2 answered as before.
  testing_support::ScopedEnv fail("FAKE_GRAPHIFY_FAIL", "REST");
  EXPECT_EQ(context_text(),
            "## Graphify Report\nR\n\n## Graph Query: " + std::string(kContextQuestions[0]) +
                "\n(query failed: Internal error: process exited with code 3)\n\n"
                "## Graph Query: " + std::string(kContextQuestions[2]) + "\nanswer to " +
                std::string(kContextQuestions[2]) + " from " + graph + "\n(stderr)");
}

}  // namespace
}  // namespace feature::project_graph
