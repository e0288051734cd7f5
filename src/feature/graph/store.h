#pragma once
// The code-graph store: the tables that hold one code graph per database and the SQL on them.
// Every function runs on the open connection its caller hands in and does no locking, pooling
// or threading of its own; the storage engine decides which connection and thread.

#include "infra/result.h"
#include "infra/storage/sqlite/connection.h"

namespace feature::graph {

using infra::storage::sqlite::Connection;

// Creates graph_nodes, graph_edges and graph_meta with their indexes, each only when absent.
infra::Status create_graph_tables(Connection& connection);

}  // namespace feature::graph
