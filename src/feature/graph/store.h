#pragma once
// The code-graph store: the tables that hold one code graph per database and the SQL on them.
// The functions on a Connection run on the connection their caller hands in and do no locking,
// pooling or threading of their own; those on the Database take its writer or a reader.

#include <optional>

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

}  // namespace feature::graph
