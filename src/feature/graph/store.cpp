/*
 * Stores one code graph in SQLite as node rows, edge rows and key/value metadata, and reads it
 * back whole or in parts. A write replaces the stored graph inside one transaction: it drops the
 * plain indexes, empties the tables, inserts the new rows and builds the indexes again. Reads go
 * through raw row structs that hold the kind as text, and these then become the model types. The
 * Connection overloads do the work, while the Database ones only choose the writer or reader
 * connection for them. GraphReader serves the part reads, keeping one prepared statement per query
 * and handing rows one by one to a callback. The tables must exist before anything else here runs,
 * so create_graph_tables comes first.
 */
#include "feature/graph/store.h"

#include <charconv>
#include <utility>
#include <vector>

namespace feature::graph {
namespace {

using infra::AppError;
using infra::Result;
using infra::Status;
using infra::storage::sqlite::Statement;

// IF NOT EXISTS makes the batch repeatable, but it also means that a column changed here does not
// reach a table that already exists. The edge key spans all three columns, so two ids may be
// joined by several edges of different kinds. No foreign key ties an edge to graph_nodes, so an
// edge may name an id that has no node row.
constexpr std::string_view kGraphTablesSql = R"sql(
CREATE TABLE IF NOT EXISTS graph_nodes (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    file_path TEXT NOT NULL,
    start_line INTEGER NOT NULL,
    end_line INTEGER NOT NULL,
    signature TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_graph_nodes_file ON graph_nodes(file_path);
CREATE INDEX IF NOT EXISTS idx_graph_nodes_name ON graph_nodes(name);

CREATE TABLE IF NOT EXISTS graph_edges (
    source TEXT NOT NULL,
    target TEXT NOT NULL,
    kind TEXT NOT NULL,
    PRIMARY KEY (source, target, kind)
);
CREATE INDEX IF NOT EXISTS idx_graph_edges_source ON graph_edges(source);
CREATE INDEX IF NOT EXISTS idx_graph_edges_target ON graph_edges(target);
-- Edges into a node read from the index alone, as those out of one read from the primary key.
CREATE INDEX IF NOT EXISTS idx_graph_edges_target_cover ON graph_edges(target, source, kind);

CREATE TABLE IF NOT EXISTS graph_meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

constexpr std::string_view kDeleteEdges = "DELETE FROM graph_edges";
constexpr std::string_view kDeleteNodes = "DELETE FROM graph_nodes";
constexpr std::string_view kDeleteMeta = "DELETE FROM graph_meta";
// When several nodes share an id, the last one inserted is the one that stays.
constexpr std::string_view kInsertNode =
    "INSERT OR REPLACE INTO graph_nodes (id, kind, name, file_path, start_line, end_line, "
    "signature)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// A repeated (source, target, kind) is dropped without an error; nothing is lost, as the key is
// the whole row.
constexpr std::string_view kInsertEdge =
    "INSERT OR IGNORE INTO graph_edges (source, target, kind) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertMeta =
    "INSERT OR REPLACE INTO graph_meta (key, value) VALUES (?1, ?2)";
// The column order is the one RawGraphNode::read counts on; change both together, and kNodeColumns
// with them.
constexpr std::string_view kSelectNodes =
    "SELECT id, kind, name, file_path, start_line, end_line, signature FROM graph_nodes";
constexpr std::string_view kSelectEdges = "SELECT source, target, kind FROM graph_edges";
constexpr std::string_view kSelectMeta = "SELECT key, value FROM graph_meta";

// The indexes a write builds again after its rows: those made by CREATE INDEX on the node and
// edge tables, in the order they were made. Unique ones stay, since OR REPLACE and OR IGNORE
// decide on them row by row.
constexpr std::string_view kSelectRebuiltIndexes =
    "SELECT m.name, m.sql FROM sqlite_master AS m, pragma_index_list(m.tbl_name) AS l "
    "WHERE m.type = 'index' AND m.tbl_name IN ('graph_nodes', 'graph_edges') "
    "AND l.name = m.name AND l.origin = 'c' AND l.\"unique\" = 0 AND m.sql IS NOT NULL "
    "ORDER BY m.rowid";

// The part reads: rowid first, then the columns of the whole-table reads.
constexpr std::string_view kNodeColumns =
    "SELECT rowid, id, kind, name, file_path, start_line, end_line, signature FROM graph_nodes";
constexpr std::string_view kEdgeColumns = "SELECT rowid, source, target, kind FROM graph_edges";

// The CREATE INDEX text has to be kept here because dropping an index removes it from
// sqlite_master too.
struct Index {
  std::string name;
  std::string sql;
};

// Stops at the first statement that fails, which can leave some tables emptied and others not, so
// both callers run it inside a transaction.
Status delete_all(Connection& conn) {
  for (auto sql : {kDeleteEdges, kDeleteNodes, kDeleteMeta}) {
    CORVANE_RETURN_IF_ERROR(conn.execute(sql));
  }
  return infra::ok_status();
}

// Writes a name as an SQL identifier, doubling inner quotes: a"b becomes "a""b". It is needed
// because DROP INDEX cannot take its name as a bound parameter.
std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Returns the dropped indexes in the order they were made, for the caller to create again once its
// rows are in.
Result<std::vector<Index>> drop_rebuilt_indexes(Connection& conn) {
  std::vector<Index> indexes;
  {
    // The list is read in full and the statement destroyed at the end of this scope, before the
    // first DROP: SQLite refuses to drop an index while a read is still pending on the connection.
    CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelectRebuiltIndexes));
    CORVANE_ASSIGN_OR_RETURN(indexes, select.collect<Index>([](const Statement& s) -> Result<Index> {
      Index index;
      CORVANE_ASSIGN_OR_RETURN(index.name, s.text(0));
      CORVANE_ASSIGN_OR_RETURN(index.sql, s.text(1));
      return index;
    }));
  }
  for (const Index& index : indexes) {
    CORVANE_RETURN_IF_ERROR(conn.exec_batch("DROP INDEX " + quoted_identifier(index.name)));
  }
  return indexes;
}

// Replaces the whole stored graph rather than merging into it. Must run inside a transaction:
// between the first drop and the last index the tables are empty or half filled, and an early
// error return leaves undoing that to the transaction.
Status upsert_graph_inner(Connection& conn, const CodeGraph& graph) {
  CORVANE_ASSIGN_OR_RETURN(std::vector<Index> indexes, drop_rebuilt_indexes(conn));
  CORVANE_RETURN_IF_ERROR(delete_all(conn));
  {
    CORVANE_ASSIGN_OR_RETURN(Statement insert, conn.prepare(kInsertNode));
    for (const auto& node : graph.nodes) {
      CORVANE_RETURN_IF_ERROR(insert.bind_all(node.id, to_text(node.kind), node.name,
                                              node.file_path, std::int64_t{node.start_line},
                                              std::int64_t{node.end_line}, node.signature));
      CORVANE_RETURN_IF_ERROR(insert.execute());
      // SQLite takes no new bindings on a statement that has been stepped until it is reset, so
      // the next round of the loop depends on this.
      insert.reset();
    }
  }
  {
    CORVANE_ASSIGN_OR_RETURN(Statement insert, conn.prepare(kInsertEdge));
    for (const auto& edge : graph.edges) {
      CORVANE_RETURN_IF_ERROR(insert.bind_all(edge.source, edge.target, to_text(edge.kind)));
      CORVANE_RETURN_IF_ERROR(insert.execute());
      insert.reset();
    }
  }
  // The counts are the lengths of the lists given, not of the rows kept: ten nodes of which two
  // share an id leave nine rows and a node_count of 10. These keys are written even for an empty
  // graph, which is how load_graph_meta tells it from no graph at all.
  const std::pair<std::string_view, std::string> meta[] = {
      {"workspace_root", graph.workspace_root},
      {"scanned_at", graph.scanned_at},
      {"node_count", std::to_string(graph.nodes.size())},
      {"edge_count", std::to_string(graph.edges.size())},
  };
  for (const auto& [key, value] : meta) {
    CORVANE_RETURN_IF_ERROR(conn.execute(kInsertMeta, key, value));
  }
  // Building each index once over the finished rows spares an index update per insert. The names
  // are free because the same indexes were dropped above, and as none of them is unique, duplicate
  // values cannot make a build fail.
  for (const Index& index : indexes) CORVANE_RETURN_IF_ERROR(conn.exec_batch(index.sql));
  return infra::ok_status();
}

// One graph_nodes row as read, the kind still as text.
struct RawGraphNode {
  std::string id, kind, name, file_path;
  std::uint32_t start_line, end_line;
  std::string signature;

  // The seven columns of a node read, from `first` on.
  static Result<RawGraphNode> read(const Statement& s, int first) {
    // `first` is 0 for the whole-table read and 1 for GraphReader, whose column 0 is the rowid;
    // start_line is thus column 4 or 5. A column that cannot be read fails the row.
    RawGraphNode row;
    CORVANE_ASSIGN_OR_RETURN(row.id, s.text(first));
    CORVANE_ASSIGN_OR_RETURN(row.kind, s.text(first + 1));
    CORVANE_ASSIGN_OR_RETURN(row.name, s.text(first + 2));
    CORVANE_ASSIGN_OR_RETURN(row.file_path, s.text(first + 3));
    CORVANE_ASSIGN_OR_RETURN(row.start_line, s.uint32(first + 4));
    CORVANE_ASSIGN_OR_RETURN(row.end_line, s.uint32(first + 5));
    CORVANE_ASSIGN_OR_RETURN(row.signature, s.text(first + 6));
    return row;
  }

  // Moves the strings out, so the row is spent afterwards. A kind that does not parse becomes File
  // instead of failing the read, so one unknown kind does not make the rest of the graph
  // unreadable.
  GraphNode into_node() && {
    auto parsed = parse_node_kind(kind);
    return {std::move(id),        parsed.ok() ? *parsed : NodeKind::File,
            std::move(name),      std::move(file_path),
            start_line,           end_line,
            std::move(signature)};
  }
};

// One graph_edges row as read; like the node row it is converted in a second step, so that reading
// can fail but conversion cannot.
struct RawGraphEdge {
  std::string source, target, kind;

  // The three columns of an edge read, from `first` on.
  static Result<RawGraphEdge> read(const Statement& s, int first) {
    RawGraphEdge row;
    CORVANE_ASSIGN_OR_RETURN(row.source, s.text(first));
    CORVANE_ASSIGN_OR_RETURN(row.target, s.text(first + 1));
    CORVANE_ASSIGN_OR_RETURN(row.kind, s.text(first + 2));
    return row;
  }

  // An unknown kind becomes Uses, so two stored edges that differ only in kind can come out equal.
  GraphEdge into_edge() && {
    auto parsed = parse_edge_kind(kind);
    return {std::move(source), std::move(target), parsed.ok() ? *parsed : EdgeKind::Uses};
  }
};

// All rows are collected before any is converted, so a read that fails midway yields an error and
// never a partial list.
Result<std::vector<GraphNode>> load_all_nodes(Connection& conn) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelectNodes));
  CORVANE_ASSIGN_OR_RETURN(
      std::vector<RawGraphNode> rows,
      select.collect<RawGraphNode>([](const Statement& s) { return RawGraphNode::read(s, 0); }));
  std::vector<GraphNode> nodes;
  nodes.reserve(rows.size());
  for (auto& row : rows) nodes.push_back(std::move(row).into_node());
  return nodes;
}

Result<std::vector<GraphEdge>> load_all_edges(Connection& conn) {
  CORVANE_ASSIGN_OR_RETURN(Statement select, conn.prepare(kSelectEdges));
  CORVANE_ASSIGN_OR_RETURN(
      std::vector<RawGraphEdge> rows,
      select.collect<RawGraphEdge>([](const Statement& s) { return RawGraphEdge::read(s, 0); }));
  std::vector<GraphEdge> edges;
  edges.reserve(rows.size());
  for (auto& row : rows) edges.push_back(std::move(row).into_edge());
  return edges;
}

// Gives 0 for anything but a complete decimal number in range: "42" is 42, while "42x" (parsing
// stops before the end), "-1", an empty text, a value too large and a null pointer all give 0.
std::size_t parse_count(const std::string* text) {
  std::size_t value = 0;
  if (text == nullptr) return 0;
  const char* end = text->data() + text->size();
  auto [ptr, ec] = std::from_chars(text->data(), end, value);
  return ec == std::errc() && ptr == end ? value : 0;
}

}  // namespace

Status create_graph_tables(Connection& connection) {
  return connection.exec_batch(kGraphTablesSql);
}

// BEGIN IMMEDIATE takes the write lock at once. The work starts with a read of sqlite_master, and
// a plain BEGIN would have to turn that read into a write later, where it can fail as busy if
// another connection writes.
Status upsert_graph(Connection& connection, const CodeGraph& graph) {
  return infra::storage::sqlite::transaction(connection, "BEGIN IMMEDIATE",
                                             [&] { return upsert_graph_inner(connection, graph); });
}

// Makes three separate reads and opens no transaction itself; a caller that needs them all from
// one state must hold a read transaction on the connection. Without metadata the scan time and
// root keep their defaults.
Result<CodeGraph> load_full_graph(Connection& connection) {
  CodeGraph graph;
  CORVANE_ASSIGN_OR_RETURN(graph.nodes, load_all_nodes(connection));
  CORVANE_ASSIGN_OR_RETURN(graph.edges, load_all_edges(connection));
  CORVANE_ASSIGN_OR_RETURN(std::optional<GraphMeta> meta, load_graph_meta(connection));
  if (meta) {
    graph.scanned_at = std::move(meta->scanned_at);
    graph.workspace_root = std::move(meta->workspace_root);
  }
  return graph;
}

// Empty when graph_meta has no rows, that is before the first write or after clear_graph. A
// missing text key leaves its field at the default, and a missing or malformed count reads as 0.
Result<std::optional<GraphMeta>> load_graph_meta(Connection& connection) {
  using Pair = std::pair<std::string, std::string>;
  CORVANE_ASSIGN_OR_RETURN(Statement select, connection.prepare(kSelectMeta));
  CORVANE_ASSIGN_OR_RETURN(std::vector<Pair> pairs,
                           select.collect<Pair>([](const Statement& s) -> Result<Pair> {
                             CORVANE_ASSIGN_OR_RETURN(std::string key, s.text(0));
                             CORVANE_ASSIGN_OR_RETURN(std::string value, s.text(1));
                             return Pair(std::move(key), std::move(value));
                           }));
  if (pairs.empty()) return std::optional<GraphMeta>();
  // The pointer leads into `pairs`, so it holds only while that vector lives; the fields below
  // copy from it. The key column is the primary key, so there is one match at most.
  auto find = [&](std::string_view key) -> const std::string* {
    for (const auto& [k, v] : pairs) {
      if (k == key) return &v;
    }
    return nullptr;
  };
  GraphMeta meta;
  if (const auto* root = find("workspace_root")) meta.workspace_root = *root;
  if (const auto* scanned = find("scanned_at")) meta.scanned_at = *scanned;
  meta.node_count = parse_count(find("node_count"));
  meta.edge_count = parse_count(find("edge_count"));
  return std::optional<GraphMeta>(std::move(meta));
}

// Removes the rows but keeps the tables and their indexes, so a later write needs no new setup.
Status clear_graph(Connection& connection) {
  return infra::storage::sqlite::transaction(connection, "BEGIN IMMEDIATE",
                                             [&] { return delete_all(connection); });
}

Status upsert_graph(Database& db, const CodeGraph& graph) {
  return db.with_writer([&](Connection& conn) { return upsert_graph(conn, graph); });
}

Result<CodeGraph> load_full_graph(Database& db) {
  return db.with_reader([](Connection& conn) { return load_full_graph(conn); });
}

Result<std::optional<GraphMeta>> load_graph_meta(Database& db) {
  return db.with_reader([](Connection& conn) { return load_graph_meta(conn); });
}

Status clear_graph(Database& db) {
  return db.with_writer([](Connection& conn) { return clear_graph(conn); });
}


// ---- GraphReader ----

Result<Statement*> GraphReader::statement(Query query, std::optional<std::string_view> key) {
  // Looked up as kSql[query], so the entries must stand in the order of the Query values; a new
  // query needs its text at the matching place. On an empty table max(rowid) is null, which
  // coalesce turns into 0.
  static const std::string kSql[kQueries] = {
      std::string(kNodeColumns) + " WHERE id = ?1",
      std::string(kNodeColumns) + " WHERE name = ?1",
      std::string(kNodeColumns) + " WHERE file_path = ?1",
      std::string(kNodeColumns),
      "SELECT DISTINCT file_path FROM graph_nodes",
      std::string(kEdgeColumns) + " WHERE source = ?1",
      std::string(kEdgeColumns) + " WHERE target = ?1",
      std::string(kEdgeColumns),
      "SELECT coalesce(max(rowid), 0) FROM graph_nodes",
      "SELECT coalesce(max(rowid), 0) FROM graph_edges",
  };
  // Prepared on first use and then kept, so a walk that asks the same query for many keys pays for
  // preparing it once.
  std::optional<Statement>& slot = statements_[query];
  if (!slot) {
    CORVANE_ASSIGN_OR_RETURN(Statement prepared, connection_.prepare(kSql[query]));
    slot.emplace(std::move(prepared));
  }
  // The last use may have stopped before its final row, and a bind needs a statement that is
  // reset. As each query has a single statement, a callback must not start the query that is
  // calling it: calling edges_from from within an edges_from callback would rewind the outer loop
  // and change its key.
  slot->reset();
  if (key) CORVANE_RETURN_IF_ERROR(slot->bind(1, *key));
  return &*slot;
}

// Steps through the query and hands over each row as it is read, so rows before a failure have
// already reached the callback when the error returns. With `wanted`, only the tested column is
// read first, and a rejected row costs that one text instead of all its columns.
Status GraphReader::each_node(Query query, std::optional<std::string_view> key,
                              const Wanted* wanted, int wanted_column, const NodeSink& each) {
  CORVANE_ASSIGN_OR_RETURN(Statement * select, statement(query, key));
  while (true) {
    CORVANE_ASSIGN_OR_RETURN(bool row, select->step());
    if (!row) return infra::ok_status();
    if (wanted != nullptr) {
      CORVANE_ASSIGN_OR_RETURN(std::string text, select->text(wanted_column));
      if (!(*wanted)(text)) continue;
    }
    // The rowid identifies the stored row, so a node found by two queries can be recognised as the
    // same one.
    CORVANE_ASSIGN_OR_RETURN(std::int64_t rowid, select->int64(0));
    CORVANE_ASSIGN_OR_RETURN(RawGraphNode raw, RawGraphNode::read(*select, 1));
    each(StoredNode{rowid, std::move(raw).into_node()});
  }
}

Status GraphReader::each_edge(Query query, std::optional<std::string_view> key,
                              const WantedEdge* wanted, const EdgeSink& each) {
  CORVANE_ASSIGN_OR_RETURN(Statement * select, statement(query, key));
  while (true) {
    CORVANE_ASSIGN_OR_RETURN(bool row, select->step());
    if (!row) return infra::ok_status();
    CORVANE_ASSIGN_OR_RETURN(std::int64_t rowid, select->int64(0));
    CORVANE_ASSIGN_OR_RETURN(RawGraphEdge raw, RawGraphEdge::read(*select, 1));
    // The test needs both ends, so here the row is read before it is tested; only the conversion
    // is saved for a rejected edge.
    if (wanted != nullptr && !(*wanted)(raw.source, raw.target)) continue;
    each(StoredEdge{rowid, std::move(raw).into_edge()});
  }
}

// Gives the highest rowid, not the number of rows: rowids 1, 2 and 7 give 7, and an empty table
// gives 0.
Result<std::int64_t> GraphReader::bound(Query query) {
  CORVANE_ASSIGN_OR_RETURN(Statement * select, statement(query, std::nullopt));
  CORVANE_ASSIGN_OR_RETURN(bool row, select->step());
  if (!row) return AppError::storage("max(rowid) gave no row");
  return select->int64(0);
}

// Calls back once at most, as id is the primary key. An id that is not stored is no error: the
// result is ok and the callback is not run.
Status GraphReader::nodes_with_id(std::string_view id, const NodeSink& each) {
  return each_node(kNodeById, id, nullptr, 0, each);
}
Status GraphReader::nodes_named(std::string_view name, const NodeSink& each) {
  return each_node(kNodeByName, name, nullptr, 0, each);
}
// Matches the whole path exactly; file_paths gives the stored paths to a caller that needs any
// other comparison.
Status GraphReader::nodes_in_file(std::string_view path, const NodeSink& each) {
  return each_node(kNodeByFile, path, nullptr, 0, each);
}
// One pass over the table with a test per row, in place of a lookup per key. `wanted` sees the id
// for NodeKey::Id and the file path otherwise.
Status GraphReader::all_nodes(NodeKey key, const Wanted& wanted, const NodeSink& each) {
  // Columns: rowid, id, kind, name, file_path, ...
  return each_node(kAllNodes, std::nullopt, &wanted, key == NodeKey::Id ? 1 : 4, each);
}

// Each path comes once however many nodes its file has, in no promised order.
Result<std::vector<std::string>> GraphReader::file_paths() {
  CORVANE_ASSIGN_OR_RETURN(Statement * select, statement(kFilePaths, std::nullopt));
  return select->collect<std::string>([](const Statement& s) { return s.text(0); });
}

// An edge from an id to itself is given both here and by edges_to, with the same rowid each time.
Status GraphReader::edges_from(std::string_view source, const EdgeSink& each) {
  return each_edge(kEdgeFrom, source, nullptr, each);
}
Status GraphReader::edges_to(std::string_view target, const EdgeSink& each) {
  return each_edge(kEdgeTo, target, nullptr, each);
}
// `wanted` receives the source first and then the target.
Status GraphReader::all_edges(const WantedEdge& wanted, const EdgeSink& each) {
  return each_edge(kAllEdges, std::nullopt, &wanted, each);
}

Result<std::int64_t> GraphReader::node_rows_bound() { return bound(kNodeBound); }
Result<std::int64_t> GraphReader::edge_rows_bound() { return bound(kEdgeBound); }

}  // namespace feature::graph
