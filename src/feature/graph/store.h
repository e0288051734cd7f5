#pragma once
// The code-graph store: the tables that hold one code graph per database and the SQL on them.
// The functions on a Connection run on the connection their caller hands in and do no locking,
// pooling or threading of their own; those on the Database take its writer or a reader.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/graph/model.h"
#include "infra/result.h"
#include "infra/storage/sqlite/database.h"

namespace feature::graph {

using infra::storage::sqlite::Connection;
using infra::storage::sqlite::Database;

// Creates graph_nodes, graph_edges and graph_meta with their indexes, each only when absent.
infra::Status create_graph_tables(Connection& connection);

// Replaces the stored graph whole in one immediate transaction; on any failure the previous
// graph stays as it was. A node id written twice keeps the later node, an edge written twice
// is stored once; the meta counts count the lists as given. The plain indexes of the node and
// edge tables are built again from their own definitions after the rows, which is much faster
// than keeping them up to date row by row; readers see none of it before the commit.
infra::Status upsert_graph(Connection& connection, const CodeGraph& graph);

// The stored graph, rows in no defined order; an empty graph when nothing is stored. A kind
// text that is no kind reads as "file" for nodes and "uses" for edges.
infra::Result<CodeGraph> load_full_graph(Connection& connection);

// Absent when graph_meta has no rows; missing keys read as empty texts and zero counts.
infra::Result<std::optional<GraphMeta>> load_graph_meta(Connection& connection);

// Removes every edge, node and meta row, in one transaction.
infra::Status clear_graph(Connection& connection);

// The same operations on the database: writes on its writer, reads on a reader.
infra::Status upsert_graph(Database& db, const CodeGraph& graph);
infra::Result<CodeGraph> load_full_graph(Database& db);
infra::Result<std::optional<GraphMeta>> load_graph_meta(Database& db);
infra::Status clear_graph(Database& db);

// A stored row with its rowid. A whole table reads in rowid order, so rows sorted by rowid come
// in the order in which load_full_graph gives them.
struct StoredNode {
  std::int64_t rowid = 0;
  GraphNode node;
};
struct StoredEdge {
  std::int64_t rowid = 0;
  GraphEdge edge;
};

// Reads of parts of the stored graph through its indexes, for answers that need only a part.
// Each call hands `each` the rows it names, converted as load_full_graph converts them, in no
// defined order. The whole-table passes ask `wanted` about a row's key texts first and convert
// only the rows it wants. Nothing here opens a transaction: the caller holds one, so that every
// call sees the same graph. The statements stay leased for the reader's life, so the
// connection must outlive it.
class GraphReader {
 public:
  using NodeSink = std::function<void(StoredNode&&)>;
  using EdgeSink = std::function<void(StoredEdge&&)>;
  using Wanted = std::function<bool(std::string_view)>;
  using WantedEdge = std::function<bool(std::string_view source, std::string_view target)>;
  enum class NodeKey { Id, FilePath };

  explicit GraphReader(Connection& connection) : connection_(connection) {}
  GraphReader(const GraphReader&) = delete;
  GraphReader& operator=(const GraphReader&) = delete;

  infra::Status nodes_with_id(std::string_view id, const NodeSink& each);
  infra::Status nodes_named(std::string_view name, const NodeSink& each);
  infra::Status nodes_in_file(std::string_view path, const NodeSink& each);
  infra::Status all_nodes(NodeKey key, const Wanted& wanted, const NodeSink& each);
  // Each distinct file path once, from the file-path index.
  infra::Result<std::vector<std::string>> file_paths();

  infra::Status edges_from(std::string_view source, const EdgeSink& each);
  infra::Status edges_to(std::string_view target, const EdgeSink& each);
  infra::Status all_edges(const WantedEdge& wanted, const EdgeSink& each);

  // At least the number of rows in the table (its largest rowid, 0 when empty): enough to
  // choose between look-ups and one pass over the whole table.
  infra::Result<std::int64_t> node_rows_bound();
  infra::Result<std::int64_t> edge_rows_bound();

 private:
  enum Query { kNodeById, kNodeByName, kNodeByFile, kAllNodes, kFilePaths, kEdgeFrom, kEdgeTo,
               kAllEdges, kNodeBound, kEdgeBound, kQueries };

  infra::Result<infra::storage::sqlite::Statement*> statement(Query query,
                                                              std::optional<std::string_view> key);
  infra::Status each_node(Query query, std::optional<std::string_view> key, const Wanted* wanted,
                          int wanted_column, const NodeSink& each);
  infra::Status each_edge(Query query, std::optional<std::string_view> key,
                          const WantedEdge* wanted, const EdgeSink& each);
  infra::Result<std::int64_t> bound(Query query);

  Connection& connection_;
  std::optional<infra::storage::sqlite::Statement> statements_[kQueries];
};

}  // namespace feature::graph
