#include "feature/graph/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// src/main.rs uses main and imports m; src/domain.rs uses run and imports m; lib/x.py has run.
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

std::vector<std::string> ids(const CodeGraph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n.id);
  return out;
}

TEST(QuerySubgraph, DepthRules) {
  const CodeGraph g = sample();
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
      // A name in two files starts from both; a shared id once, with the later node's fields.
      {"run", 0, {"file://src/domain.rs#run", "file://lib/x.py#run"}, 0},
      // A path ending ("main.rs" itself is a file node's name) matches both files and their symbols.
      {"ain.rs", 0, {"file://src/main.rs", "file://src/main.rs#main", "file://src/domain.rs", "file://src/domain.rs#run"}, 2},
      {"nothing", std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    const CodeGraph out = query_subgraph(g, c.target, c.depth);
    EXPECT_EQ(ids(out), c.nodes) << c.target;
    EXPECT_EQ(out.edges.size(), c.edges) << c.target;
    EXPECT_EQ(out.scanned_at, "T");
    EXPECT_EQ(out.workspace_root, "/ws");
  }
  const CodeGraph run = query_subgraph(g, "run", 0);
  EXPECT_EQ(run.nodes[0].signature, "new");
}

TEST(QuerySubgraph, IdWinsOverNameAndEmptyTargetTakesEverything) {
  CodeGraph g = sample();
  g.nodes.push_back(node("z.rs", "file://lib/x.py"));  // a name equal to another node's id
  EXPECT_EQ(ids(query_subgraph(g, "file://lib/x.py", 0)), std::vector<std::string>{"file://lib/x.py"});
  const CodeGraph all = query_subgraph(g, "", 0);
  EXPECT_EQ(all.nodes.size(), 7u);  // every distinct id
  // At depth 0 the import edges lead to "file://m", which is not reached.
  EXPECT_EQ(all.edges.size(), 3u);
}

TEST(BfsReachable, SelfLoopsAndUnknownIds) {
  const std::vector<GraphEdge> edges = {edge("a", "a"), edge("a", "b"), edge("b", "c")};
  const Adjacency adj = build_adjacency(edges);
  EXPECT_EQ(adj.at("a").size(), 3u);
  EXPECT_EQ(bfs_reachable({"a"}, adj, 1), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(bfs_reachable({"zz"}, adj, 5), (std::vector<std::string_view>{"zz"}));
}

}  // namespace
}  // namespace feature::graph::query
