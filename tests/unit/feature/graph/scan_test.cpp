/*
 * Checks the workspace scan against real folders built in a temporary directory, and the thread
 * pool that parses the files. The scan gets a root and a caller-owned ParsePool, and gives back
 * one CodeGraph or an error; a pool can serve several scans in turn. The first test fixes which
 * files and roots are taken, the second compares pooled scans with a plain one-file-at-a-time
 * walk, and the last runs the pool alone to pin down its job and exception rules.
 */
#include "feature/graph/scan.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "feature/graph/parse.h"
#include "support/temp_dir.h"

namespace feature::graph::scan {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

std::set<std::string> file_names(const CodeGraph& g) {
  std::set<std::string> out;
  for (const auto& n : g.nodes) {
    // The set drops order and repeats, so files of the same name in two folders would show here as
    // one.
    if (n.kind == NodeKind::File) out.insert(n.name);
  }
  return out;
}

TEST(ScanWorkspaceGraph, WhatIsTakenAndWhatIsSkipped) {
  TempDir t;
  t.write("ws/a.rs", "fn a() {}\n");
  t.write("ws/index.d.ts", "interface I {}\n");
  // The size limit is inclusive: this file is kMaxParsedFileSize - 1 spaces plus ";", exactly the
  // limit, and is taken, while big.ts below is one byte over and is left out.
  t.write("ws/exact.ts", std::string(kMaxParsedFileSize - 1, ' ') + ";");
  t.write("ws/big.ts", std::string(kMaxParsedFileSize + 1, ' '));
  t.write("ws/empty.py", "");
  t.write("ws/Main.RS", "fn m() {}\n");
  t.write("ws/app.JS", "function f() {}\n");
  t.write("ws/.eslintrc.js", "module.exports = {};\n");
  t.write("ws/notes.md", "# x\n");
  t.write("ws/node_modules/dep.js", "function d() {}\n");
  t.write("ws/deep/build/gen.js", "function g() {}\n");
  t.write("ws/.hidden/h.py", "def h(): pass\n");
  t.write("ws/sub/inner.py", "def i(): pass\n");
  t.write("outside/o.rs", "fn o() {}\n");
  // Were links followed, link.rs and o.rs would turn up among the names and break the exact
  // comparison below.
  fs::create_symlink(t / "ws/a.rs", t / "ws/link.rs");
  fs::create_directory_symlink(t / "outside", t / "ws/linkdir");
  fs::create_directory_symlink(t / "ws", t / "wslink");

  ParsePool pool(2);
  auto graph = scan_workspace_graph(t / "ws", pool);
  ASSERT_TRUE(graph.ok());
  // Matching the whole set also proves the absences: the empty file, the upper-case extensions,
  // the dot names and whatever lies under node_modules or build.
  EXPECT_EQ(file_names(*graph), (std::set<std::string>{"a.rs", "index.d.ts", "exact.ts", "inner.py"}));
  EXPECT_EQ(graph->workspace_root, (t / "ws").string());
  EXPECT_FALSE(graph->scanned_at.empty());

  // A root that is a link to a folder is scanned; the links below it still are not followed.
  auto linked = scan_workspace_graph(t / "wslink", pool);
  ASSERT_TRUE(linked.ok());
  // Only the names are compared, not the whole graphs.
  EXPECT_EQ(file_names(*linked), file_names(*graph));

  // The root's own name takes the test too.
  for (const char* root : {"ws/deep/build", "ws/.hidden"}) {
    auto skipped = scan_workspace_graph(t / root, pool);
    ASSERT_TRUE(skipped.ok());
    // A skipped root is a success with an empty graph that still carries its root path, unlike the
    // errors below.
    EXPECT_TRUE(skipped->nodes.empty() && skipped->edges.empty()) << root;
    EXPECT_EQ(skipped->workspace_root, (t / root).string());
  }

  // One path exists but is a file, the other does not exist; both give the same kind of error,
  // with the path as it was passed in.
  for (const fs::path& bad : {t / "ws/a.rs", t / "missing"}) {
    auto err = scan_workspace_graph(bad, pool);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().kind(), infra::ErrorKind::InvalidParams);
    EXPECT_EQ(err.error().message(), "not a directory: " + bad.string());
  }
}

// The graph is the sequential walk's whatever the number of threads: files of very different
// sizes finish out of order, and the results still join in walk order.
TEST(ScanWorkspaceGraph, SameGraphWithOneThreadAndMany) {
  TempDir t;
  for (int i = 0; i < 300; ++i) {
    std::string body;
    // Every 17th file gets 3000 functions and the others 1 to 5 (i = 16 gives 2), so a large file
    // is often still being parsed when later ones are done.
    const int items = (i % 17 == 0) ? 3000 : 1 + i % 5;
    for (int k = 0; k < items; ++k) body += fmt::format("function f{}_{}() {{}}\nimport m{} from \"./m{}\";\n", i, k, k % 3, k % 3);
    t.write(fmt::format("ws/d{}/f{}.js", i % 7, i), body);
  }
  // The sequential walk's graph: each file parsed in turn, in the order the folders list them.
  CodeGraph walk;
  // Directory order is unspecified, so the expected order is taken from a real listing instead of
  // being written out by hand.
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(t / "ws")) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    parse::FileSymbols symbols = *parse::parse_file(e.path(), text);
    walk.nodes.insert(walk.nodes.end(), symbols.nodes.begin(), symbols.nodes.end());
    walk.edges.insert(walk.edges.end(), symbols.edges.begin(), symbols.edges.end());
  }
  ParsePool one(1);
  ParsePool many(8);
  auto a = scan_workspace_graph(t / "ws", one);
  auto b = scan_workspace_graph(t / "ws", many);
  ASSERT_TRUE(a.ok() && b.ok());
  // Guards against a hollow pass in which the graphs compared are all empty.
  EXPECT_GT(a->nodes.size(), 300u);
  EXPECT_EQ(a->nodes, walk.nodes);
  EXPECT_EQ(a->edges, walk.edges);
  EXPECT_EQ(b->nodes, walk.nodes);
  EXPECT_EQ(b->edges, walk.edges);
}

TEST(ParsePool, RunsEveryIndexOnceAndReportsAThrowingJob) {
  ParsePool pool(4);
  std::vector<int> hits(1000, 0);
  // Each job writes only its own slot, so no lock is needed; a slot left at 0 or raised to 2 would
  // lower the count of ones.
  EXPECT_TRUE(pool.run_all(hits.size(), [&](std::size_t i) { ++hits[i]; }).ok());
  EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), 1000);
  // The other jobs still run; the exception's text comes back instead of the exception.
  std::vector<int> after(10, 0);
  // Job 3 throws before its increment, so 9 of the 10 slots end at 1.
  auto failed = pool.run_all(after.size(), [&](std::size_t i) {
    if (i == 3) throw std::runtime_error("boom");
    ++after[i];
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), infra::AppError::internal("boom"));
  EXPECT_EQ(std::count(after.begin(), after.end(), 1), 9);
  // An int is not a std::exception and has no text to pass on, so a fixed message stands in. Both
  // jobs throw, yet one error comes back.
  auto odd = pool.run_all(2, [](std::size_t) { throw 42; });
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), infra::AppError::internal("unknown error"));
}

}  // namespace
}  // namespace feature::graph::scan
