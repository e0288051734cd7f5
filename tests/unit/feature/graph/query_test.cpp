#include "feature/graph/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "feature/graph/store.h"
#include "feature/graph/whole_graph_walk.h"
#include "feature/graph/workspace_graph.h"
#include "support/test_db.h"

namespace feature::graph::query {
namespace {

GraphNode node(std::string path, std::string name, std::string sig = "") {
  GraphNode n;
  n.kind = name.empty() ? NodeKind::File : NodeKind::Function;
  n.id = name.empty() ? file_node_id(path) : node_id(path, name);
  n.name = name.empty() ? path.substr(path.rfind('/') + 1) : name;
  n.file_path = path;
  n.signature = std::move(sig);
  return n;
}
GraphEdge edge(std::string s, std::string t, EdgeKind k = EdgeKind::Uses) { return {std::move(s), std::move(t), k}; }

std::vector<std::string> ids(const CodeGraph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n.id);
  return out;
}

class QuerySubgraphTest : public test_support::DatabaseTest {
 protected:
  void store(const CodeGraph& g) { ASSERT_TRUE(upsert_graph(*db_, g).ok()); }
  CodeGraph query(std::string_view target, std::optional<std::uint32_t> depth) {
    auto answer = query_stored_subgraph(*db_, target, depth);
    EXPECT_TRUE(answer.ok()) << answer.error().message();
    return answer.ok() ? *answer : CodeGraph{};
  }
};

// src/main.rs uses main and imports m; src/domain.rs uses run and imports m; lib/x.py has run.
// The second node of id file://src/domain.rs#run replaces the first, so the store keeps it
// after lib/x.py's nodes.
CodeGraph sample() {
  CodeGraph g;
  g.scanned_at = "T";
  g.workspace_root = "/ws";
  g.nodes = {node("src/main.rs", ""), node("src/main.rs", "main"), node("src/domain.rs", ""),
             node("src/domain.rs", "run", "old"), node("lib/x.py", ""), node("lib/x.py", "run"),
             node("src/domain.rs", "run", "new")};
  g.edges = {edge("file://src/main.rs", "file://src/main.rs#main"),
             edge("file://src/main.rs", "file://m", EdgeKind::Import),
             edge("file://src/domain.rs", "file://src/domain.rs#run"),
             edge("file://src/domain.rs", "file://m", EdgeKind::Import),
             edge("file://lib/x.py", "file://lib/x.py#run")};
  return g;
}

TEST_F(QuerySubgraphTest, DepthRules) {
  store(sample());
  struct Case { std::string target; std::optional<std::uint32_t> depth; std::vector<std::string> nodes; std::size_t edges; };
  const std::vector<Case> cases = {
      // Two steps through the module id that has no node reach the other file.
      {"file://src/main.rs", std::nullopt, {"file://src/main.rs", "file://src/main.rs#main", "file://src/domain.rs"}, 3},
      {"file://src/main.rs", 0, {"file://src/main.rs"}, 0},
      {"file://src/main.rs", 1, {"file://src/main.rs", "file://src/main.rs#main"}, 2},
      // 9 counts as 5: everything connected, nothing of lib/x.py.
      {"file://src/main.rs", 9, {"file://src/main.rs", "file://src/main.rs#main", "file://src/domain.rs", "file://src/domain.rs#run"}, 4},
      // Edges are followed against their direction.
      {"main", 1, {"file://src/main.rs", "file://src/main.rs#main"}, 1},
      // A name in two files starts from both; a shared id once, where the store keeps it.
      {"run", 0, {"file://lib/x.py#run", "file://src/domain.rs#run"}, 0},
      // A path ending ("main.rs" itself is a file node's name) matches both files and their symbols.
      {"ain.rs", 0, {"file://src/main.rs", "file://src/main.rs#main", "file://src/domain.rs", "file://src/domain.rs#run"}, 2},
      {"nothing", std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    const CodeGraph out = query(c.target, c.depth);
    EXPECT_EQ(ids(out), c.nodes) << c.target;
    EXPECT_EQ(out.edges.size(), c.edges) << c.target;
    EXPECT_EQ(out.scanned_at, "T");
    EXPECT_EQ(out.workspace_root, "/ws");
  }
  const CodeGraph run = query("run", 0);
  ASSERT_EQ(run.nodes.size(), 2u);
  EXPECT_EQ(run.nodes[1].signature, "new");
}

TEST_F(QuerySubgraphTest, IdWinsOverNameAndEmptyTargetTakesEverything) {
  CodeGraph g = sample();
  g.nodes.push_back(node("z.rs", "file://lib/x.py"));  // a name equal to another node's id
  store(g);
  EXPECT_EQ(ids(query("file://lib/x.py", 0)), std::vector<std::string>{"file://lib/x.py"});
  const CodeGraph all = query("", 0);
  EXPECT_EQ(all.nodes.size(), 7u);  // every distinct id
  // At depth 0 the import edges lead to "file://m", which is not reached.
  EXPECT_EQ(all.edges.size(), 3u);
}

TEST_F(QuerySubgraphTest, SelfLoopsAndStartsWithoutEdges) {
  CodeGraph g;
  g.nodes = {node("a", "a"), node("a", "b"), node("a", "c"), node("a", "d")};
  g.edges = {edge("file://a#a", "file://a#a"), edge("file://a#a", "file://a#b"), edge("file://a#b", "file://a#c")};
  store(g);
  EXPECT_EQ(query("a", 0).edges, std::vector<GraphEdge>{g.edges[0]});
  const CodeGraph one = query("a", 1);
  EXPECT_EQ(ids(one), (std::vector<std::string>{"file://a#a", "file://a#b"}));
  EXPECT_EQ(one.edges, (std::vector<GraphEdge>{g.edges[0], g.edges[1]}));
  const CodeGraph alone = query("d", 5);
  EXPECT_EQ(ids(alone), std::vector<std::string>{"file://a#d"});
  EXPECT_TRUE(alone.edges.empty());
}

// Files in folders whose paths end alike, symbols whose names repeat across files and within
// one (a shared id, which the store settles), a name equal to another node's id, imports of a
// few modules that have no node (hubs), heritage edges to ids that may have no node, self
// loops and repeated edges; nodes and edges in shuffled order, so that rowid order differs
// from the order of ids.
CodeGraph generated_graph() {
  std::mt19937 random(43);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> names = {"run", "new", "main", "get", "f1", "Thing", "file://src/a1/f1.rs"};
  CodeGraph g;
  g.scanned_at = "2024-05-01T00:00:00+00:00";
  g.workspace_root = "/ws";
  std::vector<std::string> symbols;
  for (int f = 0; f < 60; ++f) {
    const std::string path = "src/a" + std::to_string(f % 7) + "/f" + std::to_string(f) + (f % 3 ? ".rs" : ".py");
    g.nodes.push_back(node(path, ""));
    for (std::size_t s = pick(6); s > 0; --s) {
      GraphNode n = node(path, names[pick(names.size())], "sig" + std::to_string(g.nodes.size()));
      g.edges.push_back(edge(file_node_id(path), n.id));
      symbols.push_back(n.id);
      g.nodes.push_back(std::move(n));
    }
    for (std::size_t i = pick(3); i > 0; --i) {
      g.edges.push_back(edge(file_node_id(path), "file://mod" + std::to_string(pick(5)), EdgeKind::Import));
    }
  }
  for (int i = 0; i < 80; ++i) {
    const std::string& from = symbols[pick(symbols.size())];
    const std::string to = i % 5 == 0 ? "file://nowhere#" + std::to_string(i) : symbols[pick(symbols.size())];
    g.edges.push_back(edge(from, i % 11 == 0 ? from : to, i % 2 ? EdgeKind::Extends : EdgeKind::Implements));
  }
  for (int i = 0; i < 10; ++i) g.edges.push_back(g.edges[pick(g.edges.size())]);
  std::shuffle(g.nodes.begin(), g.nodes.end(), random);
  std::shuffle(g.edges.begin(), g.edges.end(), random);
  return g;
}

TEST_F(QuerySubgraphTest, AnswersAsTheWholeGraphWalkedInMemoryDid) {
  store(generated_graph());
  auto whole = load_full_graph(*db_);
  ASSERT_TRUE(whole.ok());
  const std::vector<std::string> targets = {
      "file://src/a3/f10.rs",  // an id
      "file://src/a1/f1.rs",   // an id that is also a name
      "run", "Thing",          // names in many files
      "src/a2/f9.py", "1.rs",  // a path, and an ending of several
      "",                      // every path ends with it
      "file://mod2",           // a reached id without a node is no start
      "absent",
  };
  const std::vector<std::optional<std::uint32_t>> depths = {std::nullopt, 0, 1, 2, 3, 9};
  std::size_t answered = 0;
  for (const auto& target : targets) {
    for (const auto depth : depths) {
      const CodeGraph expected = test_support::whole_graph_answer(*whole, target, depth);
      answered += expected.nodes.size();
      EXPECT_EQ(query(target, depth), expected)
          << "target \"" << target << "\" depth " << (depth ? std::to_string(*depth) : "none");
    }
  }
  EXPECT_GT(answered, whole->nodes.size());
}

TEST_F(QuerySubgraphTest, ReadsOnlyTheRowsOfItsAnswer) {
  store(sample());
  test_support::exec_on_writer(
      *db_, "INSERT INTO graph_nodes VALUES ('bad', 'file', 'bad', 'b.rs', -1, 0, '');");
  EXPECT_EQ(ids(query("main", 0)), std::vector<std::string>{"file://src/main.rs#main"});
  auto failed = query_stored_subgraph(*db_, "bad", 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), infra::ErrorKind::Storage);
}

// Readers map the database file. A build that grows it between two queries, or shrinks the
// graph again, is read whole by the readers that answered before it.
TEST_F(QuerySubgraphTest, ABuildBetweenQueriesIsReadWholeByTheReadersOfEarlierQueries) {
  auto graph_of = [](int files) {
    CodeGraph g;
    g.workspace_root = "/ws" + std::to_string(files);
    for (int f = 0; f < files; ++f) {
      const std::string path = "src/f" + std::to_string(f) + ".rs";
      g.nodes.push_back(node(path, ""));
      for (int s = 0; s < 5; ++s) {
        g.nodes.push_back(node(path, "s" + std::to_string(s), std::string(60, 'x')));
        g.edges.push_back(edge(file_node_id(path), g.nodes.back().id));
      }
      g.edges.push_back(edge(file_node_id(path), file_node_id("src/f" + std::to_string((f + 1) % files) + ".rs"),
                             EdgeKind::Import));
    }
    return g;
  };
  for (const int files : {2, 600, 3}) {
    store(graph_of(files));
    auto whole = load_full_graph(*db_);
    ASSERT_TRUE(whole.ok());
    for (const std::string target : {"", "src/f1.rs"}) {
      const CodeGraph expected = test_support::whole_graph_answer(*whole, target, 2);
      // As many queries as the pool has readers: readers that answered before the build
      // answer after it, in whatever order the pool hands them out.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(query(target, 2), expected) << files << " files, \"" << target << '"';
    }
  }
}

// Builds of two graphs in turn while queries run: each answer is wholly one graph's.
TEST_F(QuerySubgraphTest, AWriteCommittingMeanwhileIsNeverMixedIn) {
  auto variant = [](const std::string& root) {
    CodeGraph g;
    g.workspace_root = root;
    g.nodes.push_back(node("hub.rs", ""));
    for (int i = 0; i < 40; ++i) {
      g.nodes.push_back(node("hub.rs", "s" + std::to_string(i), root));
      g.edges.push_back(edge("file://hub.rs", g.nodes.back().id));
    }
    return g;
  };
  const CodeGraph a = variant("/a");
  const CodeGraph b = variant("/b");
  store(a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; !done; ++i) ASSERT_TRUE(upsert_graph(*db_, i % 2 ? a : b).ok());
  });
  for (int i = 0; i < 200; ++i) {
    const CodeGraph answer = query("hub.rs", 1);
    const CodeGraph& expected = answer.workspace_root == "/a" ? a : b;
    EXPECT_EQ(answer, expected) << "query " << i;
  }
  done = true;
  writer.join();
}

}  // namespace
}  // namespace feature::graph::query
