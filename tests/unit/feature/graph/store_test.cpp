/*
 * Exercises the graph store on a real SQLite database: writing a graph replaces the one before it,
 * and loading gives back nodes, edges and metadata. The fixture supplies the database, raw SQL on
 * the writer for planting odd rows or triggers, and a snapshot of the schema. The failure tests
 * make SQLite abort through a trigger and then check that rows and schema are as they were. The
 * model tests at the end need no database and fix the id format, the kind names and the JSON
 * layout.
 */
#include "feature/graph/store.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "infra/codec/record.h"
#include "support/test_db.h"

namespace feature::graph {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

CodeGraph graph_a() {
  CodeGraph g;
  g.workspace_root = "/ws/a";
  g.scanned_at = "2024-01-01T00:00:00+00:00";
  g.nodes = {
      {file_node_id("a.rs"), NodeKind::File, "a.rs", "a.rs", 0, 40, ""},
      {node_id("a.rs", "Thing"), NodeKind::Struct, "Thing", "a.rs", 3, 9, "pub struct Thing"},
      {node_id("a.rs", "run"), NodeKind::Function, "run", "a.rs", 12, 12, "fn run()"},
  };
  g.edges = {
      {file_node_id("a.rs"), node_id("a.rs", "Thing"), EdgeKind::Uses},
      {file_node_id("a.rs"), "file://std::io", EdgeKind::Import},
  };
  return g;
}

class GraphStoreTest : public test_support::DatabaseTest {
 protected:
  // Goes round the store's own functions, so tests can plant rows and triggers that those would
  // not write.
  void exec(std::string_view sql) { test_support::exec_on_writer(*db_, sql); }
  // Every table, index and trigger with its definition.
  std::set<std::string> schema() {
    using infra::storage::sqlite::Statement;
    auto rows = db_->with_reader([](infra::storage::sqlite::Connection& conn) -> infra::Result<std::set<std::string>> {
      // SQLite keeps a NULL definition for the indexes it makes itself, and joining text with NULL
      // gives NULL, so without coalesce the whole line for such an index would be lost.
      CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare("SELECT type || ' ' || name || ' ' || tbl_name || ' ' || "
                                                              "coalesce(sql, '') FROM sqlite_master"));
      CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> all,
                               select.collect<std::string>([](const Statement& s) { return s.text(0); }));
      return std::set<std::string>(all.begin(), all.end());
    });
    // ASSERT cannot be used in a function that returns a value, so a failed read is recorded here
    // and an empty set is returned.
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    return rows.ok() ? *rows : std::set<std::string>{};
  }
  // Records a failed load as a test failure and goes on with an empty graph, so callers can use
  // the result without checking it.
  CodeGraph load() {
    auto graph = feature::graph::load_full_graph(*db_);
    EXPECT_TRUE(graph.ok()) << graph.error().message();
    return graph.ok() ? *graph : CodeGraph{};
  }
};

TEST_F(GraphStoreTest, NothingStoredGivesAnEmptyGraphAndNoMeta) {
  // An empty store is not an error: the load succeeds with default fields, while the metadata is
  // absent rather than zero.
  EXPECT_EQ(load(), CodeGraph{});
  auto meta = feature::graph::load_graph_meta(*db_);
  ASSERT_TRUE(meta.ok());
  EXPECT_FALSE(meta->has_value());
}

TEST_F(GraphStoreTest, UpsertAndLoadRoundTripThenReplace) {
  const CodeGraph a = graph_a();
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, a).ok());
  CodeGraph loaded = load();
  // The comparison ignores order, since only the content of the rows matters here.
  EXPECT_THAT(loaded.nodes, UnorderedElementsAreArray(a.nodes));
  EXPECT_THAT(loaded.edges, UnorderedElementsAreArray(a.edges));
  EXPECT_EQ(loaded.scanned_at, a.scanned_at);
  EXPECT_EQ(loaded.workspace_root, a.workspace_root);
  // The last two numbers are the node and edge counts, 3 and 2 for this graph.
  EXPECT_EQ(feature::graph::load_graph_meta(*db_)->value(),
            (GraphMeta{"/ws/a", "2024-01-01T00:00:00+00:00", 3, 2}));

  // B shares a node id with A; only B's rows remain.
  CodeGraph b;
  b.workspace_root = "/ws/b";
  b.scanned_at = "2024-02-01T00:00:00+00:00";
  b.nodes = {{file_node_id("a.rs"), NodeKind::File, "a.rs", "a.rs", 0, 2, ""}};
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, b).ok());
  // B has one node and no edges, so row order cannot matter and the graphs can be compared
  // directly.
  EXPECT_EQ(load(), b);

  // Storing an empty graph is different from storing nothing: the root and time are kept, and
  // metadata exists with both counts at 0.
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, CodeGraph{{}, {}, "t", "/ws/empty"}).ok());
  EXPECT_EQ(load(), (CodeGraph{{}, {}, "t", "/ws/empty"}));
  EXPECT_EQ(feature::graph::load_graph_meta(*db_)->value(), (GraphMeta{"/ws/empty", "t", 0, 0}));
}

TEST_F(GraphStoreTest, DuplicatesSettleInTheTablesWhileTheCountsCountTheLists) {
  CodeGraph g;
  // Two nodes with one id, as overloads or repeated impl blocks can give; the later one wins, so
  // the signature ending in B is what stays.
  g.nodes = {
      {"file://x.rs#new", NodeKind::Function, "new", "x.rs", 1, 2, "fn new() -> A"},
      {"file://x.rs#new", NodeKind::Function, "new", "x.rs", 8, 9, "fn new() -> B"},
  };
  // An edge is identified by source, target and kind together: the repeated Implements edge
  // becomes one row, while Extends between the same ends stays separate.
  g.edges = {
      {"s", "t", EdgeKind::Implements},
      {"s", "t", EdgeKind::Implements},
      {"s", "t", EdgeKind::Extends},
  };
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, g).ok());
  CodeGraph loaded = load();
  ASSERT_EQ(loaded.nodes.size(), 1u);
  EXPECT_EQ(loaded.nodes[0].signature, "fn new() -> B");
  EXPECT_THAT(loaded.edges, UnorderedElementsAre(GraphEdge{"s", "t", EdgeKind::Implements},
                                                 GraphEdge{"s", "t", EdgeKind::Extends}));
  auto meta = feature::graph::load_graph_meta(*db_);
  // The metadata counts what was passed in, 2 nodes and 3 edges, although the tables hold 1 and 2.
  // Callers cannot take these counts for row counts.
  EXPECT_EQ(meta->value().node_count, 2u);
  EXPECT_EQ(meta->value().edge_count, 3u);
}

TEST_F(GraphStoreTest, RowsThatAreNotQuiteRightReadLeniently) {
  // Each row is off in its own way: "Function" has a capital and falls back to File, "calls" is no
  // known edge kind and falls back to Uses, the left-out signature reads as empty, and the count
  // "abc" reads as 0. 4294967295 is the largest 32-bit unsigned value and must survive unchanged.
  exec("INSERT INTO graph_nodes VALUES ('n1', 'Function', 'f', 'p', 1, 2, '');"
       "INSERT INTO graph_nodes (id, kind, name, file_path, start_line, end_line) "
       "VALUES ('n2', 'class', 'C', 'p', 0, 4294967295);"
       "INSERT INTO graph_edges VALUES ('n1', 'n2', 'calls');"
       "INSERT INTO graph_meta VALUES ('node_count', 'abc');"
       "INSERT INTO graph_meta VALUES ('edge_count', '7');");
  CodeGraph loaded = load();
  EXPECT_THAT(loaded.nodes,
              UnorderedElementsAre(GraphNode{"n1", NodeKind::File, "f", "p", 1, 2, ""},
                                   GraphNode{"n2", NodeKind::Class, "C", "p", 0, 4294967295u, ""}));
  EXPECT_THAT(loaded.edges, UnorderedElementsAre(GraphEdge{"n1", "n2", EdgeKind::Uses}));
  EXPECT_EQ(loaded.scanned_at, "");
  EXPECT_EQ(feature::graph::load_graph_meta(*db_)->value(), (GraphMeta{"", "", 0, 7}));

  // Leniency stops at line numbers: -1 does not fit an unsigned field, and this one row makes the
  // whole load fail instead of being dropped or wrapped round.
  exec("INSERT INTO graph_nodes VALUES ('n3', 'file', 'f', 'p', -1, 0, '');");
  auto failed = feature::graph::load_full_graph(*db_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), infra::ErrorKind::Storage);
}

TEST_F(GraphStoreTest, AFailingUpsertLeavesTheOldGraphIntact) {
  const CodeGraph a = graph_a();
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, a).ok());
  // The import edge in graph_a trips this trigger, so the write fails inside SQLite and not in a
  // check made beforehand.
  exec("CREATE TRIGGER no_imports BEFORE INSERT ON graph_edges WHEN NEW.kind = 'import' "
       "BEGIN SELECT RAISE(ABORT, 'no imports'); END;");

  // Taken after the trigger is made, so that the trigger itself is part of the expected schema.
  const std::set<std::string> before = schema();

  CodeGraph b = graph_a();
  b.workspace_root = "/ws/b";
  // With one node fewer and another root, B can be told from A if any of its write were to stay
  // behind.
  b.nodes.pop_back();
  auto failed = feature::graph::upsert_graph(*db_, b);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), infra::AppError::storage("no imports"));
  // A write also takes down and rebuilds indexes, so undoing it has to bring those back along with
  // the rows.
  EXPECT_EQ(schema(), before);

  CodeGraph loaded = load();
  EXPECT_THAT(loaded.nodes, UnorderedElementsAreArray(a.nodes));
  EXPECT_THAT(loaded.edges, UnorderedElementsAreArray(a.edges));
  EXPECT_EQ(loaded.workspace_root, "/ws/a");

  // The writer is usable again.
  exec("DROP TRIGGER no_imports;");
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, b).ok());
  EXPECT_EQ(load().workspace_root, "/ws/b");
}

// A write builds the plain indexes again after its rows, from their own definitions: the
// schema after it is the one before, hand-made indexes included, and a unique index still
// settles its duplicates row by row as OR REPLACE does.
TEST_F(GraphStoreTest, AWriteLeavesTheSchemaAsItFoundIt) {
  // The first index has a WHERE clause and the second is unique: a rebuild from column names alone
  // would lose the one, and a unique index left out during the inserts would let in duplicates
  // that it could not be built over afterwards.
  exec("CREATE INDEX edges_but_uses ON graph_edges(kind, target) WHERE kind <> 'uses';"
       "CREATE UNIQUE INDEX one_per_name ON graph_nodes(name);");
  const std::set<std::string> before = schema();
  CodeGraph g = graph_a();
  // The id differs from that of the "run" in a.rs, so only the unique index on the name brings the
  // two into conflict.
  g.nodes.push_back({node_id("b.rs", "run"), NodeKind::Function, "run", "b.rs", 1, 1, "fn run() -> u8"});
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, g).ok());
  EXPECT_EQ(schema(), before);
  std::vector<std::string> ids;
  for (const auto& n : load().nodes) ids.push_back(n.id);
  // The second "run" took the place of the first.
  EXPECT_THAT(ids, UnorderedElementsAre(file_node_id("a.rs"), node_id("a.rs", "Thing"), node_id("b.rs", "run")));
  // A second write starts from a schema the first has already rebuilt, which shows that the result
  // is stable over repeated writes.
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, graph_a()).ok());
  EXPECT_EQ(schema(), before);
}

// A database from before the covering index of the edges' targets opens as it is and gains
// that index; a look-up of the edges into or out of a node then reads one index alone.
TEST_F(GraphStoreTest, AnOlderDatabaseGainsTheCoveringIndexAndLookUpsReadOnlyIndexes) {
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, graph_a()).ok());
  exec("DROP INDEX idx_graph_edges_target_cover;");
  // Lets go of the fixture's handle before the same file is opened again, so that the new one goes
  // through initialization.
  db_.reset();
  db_ = test_support::open_initialized((dir_.path() / "data.db").string());
  ASSERT_TRUE(db_);
  EXPECT_EQ(load(), graph_a());
  using infra::storage::sqlite::Statement;
  for (const char* where : {"source", "target"}) {
    auto plan = db_->with_reader([&](infra::storage::sqlite::Connection& conn) -> infra::Result<std::string> {
      // The plan is only prepared, so "x" need not exist. A SQLite index also holds the rowid,
      // which is why an index on the other three columns can answer this query without the table.
      CORVANE_ASSIGN_OR_RETURN(Statement select,
                               conn.prepare(std::string("EXPLAIN QUERY PLAN SELECT rowid, source, target, kind "
                                                        "FROM graph_edges WHERE ") + where + " = 'x'"));
      CORVANE_ASSIGN_OR_RETURN(bool row, select.step());
      // No plan row gives an empty text, which then fails the substring check below.
      if (!row) return std::string();
      // Column 3 of a query plan row is the readable detail, where SQLite names the index it uses.
      return select.text(3);
    });
    ASSERT_TRUE(plan.ok()) << plan.error().message();
    EXPECT_THAT(*plan, ::testing::HasSubstr("USING COVERING INDEX")) << where;
  }
}

TEST_F(GraphStoreTest, ClearRemovesEverythingOrNothing) {
  ASSERT_TRUE(feature::graph::upsert_graph(*db_, graph_a()).ok());
  // Blocks the deletion of nodes only, so a clear that did not run as one transaction could lose
  // the edges and keep the nodes.
  exec("CREATE TRIGGER keep_nodes BEFORE DELETE ON graph_nodes "
       "BEGIN SELECT RAISE(ABORT, 'nodes are kept'); END;");
  auto failed = feature::graph::clear_graph(*db_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), infra::AppError::storage("nodes are kept"));
  // Both edges are still there, whichever table the clear turns to first.
  EXPECT_EQ(load().edges.size(), 2u);

  exec("DROP TRIGGER keep_nodes;");
  ASSERT_TRUE(feature::graph::clear_graph(*db_).ok());
  EXPECT_EQ(load(), CodeGraph{});
  EXPECT_FALSE(feature::graph::load_graph_meta(*db_)->has_value());
}

TEST(GraphModelTest, IdsAndKinds) {
  EXPECT_EQ(file_node_id(""), "file://");
  EXPECT_EQ(node_id("a.rs", ""), "file://a.rs#");
  EXPECT_EQ(node_id("a#b.rs", "x#y"), "file://a#b.rs#x#y");

  for (auto kind : {NodeKind::File, NodeKind::Function, NodeKind::Struct, NodeKind::Class,
                    NodeKind::Interface, NodeKind::Module}) {
    // Each kind's text must parse back to the same kind, since a kind stored under an unknown text
    // would load as File.
    EXPECT_EQ(*parse_node_kind(to_text(kind)), kind);
  }
  EXPECT_EQ(*parse_edge_kind("call"), EdgeKind::Call);
  // Parsing is strict and case-sensitive, unlike the load from the tables, which turns the same
  // "Function" into File.
  EXPECT_EQ(parse_node_kind("Function").error().message(),
            "unknown variant `Function`, expected one of `file`, `function`, `struct`, `class`, "
            "`interface`, `module`");
  EXPECT_FALSE(parse_node_kind("struct_item").ok());
}

// Empty lists and texts are written out rather than left out, and the keys are in camel case, so
// readers of the JSON can count on a fixed shape.
TEST(GraphModelTest, JsonKeepsEveryKeyInDeclarationOrder) {
  EXPECT_EQ(infra::codec::encode_json_text(CodeGraph{}),
            R"({"nodes":[],"edges":[],"scannedAt":"","workspaceRoot":""})");
  CodeGraph g{{{"file://a.rs", NodeKind::File, "a.rs", "a.rs", 0, 0, ""}},
              {{"file://a.rs", "file://b", EdgeKind::Import}},
              "t",
              "/ws"};
  EXPECT_EQ(infra::codec::encode_json_text(g),
            R"({"nodes":[{"id":"file://a.rs","kind":"file","name":"a.rs","filePath":"a.rs",)"
            R"("startLine":0,"endLine":0,"signature":""}],"edges":[{"source":"file://a.rs",)"
            R"("target":"file://b","kind":"import"}],"scannedAt":"t","workspaceRoot":"/ws"})");
}

}  // namespace
}  // namespace feature::graph
