#include "feature/graph/query.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace feature::graph::query {
namespace {

using infra::Result;
using infra::Status;

// One look-up through an index costs about as much as this many rows of a pass over a whole
// table. A step whose look-ups would cost more than one pass makes the pass instead, keeping
// only the rows it wants.
constexpr std::int64_t kLookupCost = 8;
// How many ids of the last distance are looked up both ways to choose the way for the rest.
constexpr std::size_t kProbedIds = 16;

using IdSet = std::unordered_set<std::string_view>;

// The answer's rows as the walk finds them, handed out in rowid order. The records are moved
// along the cycles of the sorting permutation in place, each once, so that a large answer is
// never held twice.
template <class Record>
class RowidOrdered {
 public:
  std::size_t size() const { return rowids_.size(); }
  void reserve(std::size_t rows) {
    records_.reserve(rows);
    rowids_.reserve(rows);
  }
  void push(std::int64_t rowid, Record&& record) {
    rowids_.push_back(rowid);
    records_.push_back(std::move(record));
  }

  std::vector<Record> take() && {
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(rowids_.size());
    for (std::size_t i = 0; i < rowids_.size(); ++i) order.emplace_back(rowids_[i], i);
    std::sort(order.begin(), order.end());
    // order[at].second is the place the record for `at` comes from; it becomes `at` once
    // that record is there.
    for (std::size_t start = 0; start < order.size(); ++start) {
      if (order[start].second == start) continue;
      Record first = std::move(records_[start]);
      std::size_t at = start;
      while (true) {
        const std::size_t from = order[at].second;
        order[at].second = at;
        if (from == start) {
          records_[at] = std::move(first);
          break;
        }
        records_[at] = std::move(records_[from]);
        at = from;
      }
    }
    return std::move(records_);
  }

 private:
  std::vector<Record> records_;
  std::vector<std::int64_t> rowids_;
};

// A breadth-first walk over the store, one distance at a time, each reached id expanded once.
// Every edge of the answer is kept exactly once: an edge leaving an id below the last distance
// when that id is expanded; an edge from an id at the last distance into one below it when
// the latter is expanded; an edge between two ids at the last distance by the last step,
// which looks those up from whichever side reads fewer rows.
class Walk {
 public:
  explicit Walk(Connection& connection) : connection_(connection), reader_(connection) {}

  Result<CodeGraph> run(std::string_view target, std::uint32_t depth) {
    depth_ = depth;
    CodeGraph out;
    CORVANE_ASSIGN_OR_RETURN(std::optional<GraphMeta> meta, load_graph_meta(connection_));
    if (meta) {
      out.scanned_at = std::move(meta->scanned_at);
      out.workspace_root = std::move(meta->workspace_root);
    }
    std::vector<std::string_view> frontier;
    CORVANE_RETURN_IF_ERROR(seed(target, frontier));
    for (std::uint32_t distance = 0; !frontier.empty(); ++distance) {
      if (distance == depth) {
        CORVANE_RETURN_IF_ERROR(join_last(frontier));
        break;
      }
      std::vector<std::string_view> next;
      CORVANE_RETURN_IF_ERROR(expand(frontier, distance, next));
      frontier = std::move(next);
    }
    CORVANE_RETURN_IF_ERROR(read_reached_nodes());

    out.nodes = std::move(nodes_).take();
    out.edges = std::move(edges_).take();
    return out;
  }

 private:
  struct Reach {
    std::uint32_t distance;
    bool read;  // its node, when it has one, is in nodes_
  };

  // The start ids, with their nodes.
  Status seed(std::string_view target, std::vector<std::string_view>& start) {
    auto take = [&](StoredNode&& n) {
      auto [it, added] = reached_.try_emplace(n.node.id, Reach{0, true});
      if (added) start.push_back(it->first);
      nodes_.push(n.rowid, std::move(n.node));
    };
    CORVANE_RETURN_IF_ERROR(reader_.nodes_with_id(target, take));
    if (!start.empty()) return infra::ok_status();
    CORVANE_RETURN_IF_ERROR(reader_.nodes_named(target, take));
    if (!start.empty()) return infra::ok_status();

    CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> paths, reader_.file_paths());
    const std::size_t all_paths = paths.size();
    std::erase_if(paths, [&](const std::string& p) { return !std::string_view(p).ends_with(target); });
    if (paths.empty()) return infra::ok_status();
    if (paths.size() * kLookupCost < all_paths) {
      for (const std::string& path : paths) CORVANE_RETURN_IF_ERROR(reader_.nodes_in_file(path, take));
      return infra::ok_status();
    }
    const IdSet matching(paths.begin(), paths.end());
    return reader_.all_nodes(
        GraphReader::NodeKey::FilePath, [&](std::string_view path) { return matching.contains(path); },
        take);
  }

  bool at_last(const std::string& id) const { return reached_.at(id).distance == depth_; }

  // Expands the ids at `distance`, below the last: keeps their edges as the walk's rule says
  // and puts the ids next to them that are new into `next`.
  Status expand(const std::vector<std::string_view>& frontier, std::uint32_t distance,
                std::vector<std::string_view>& next) {
    auto reach = [&](const std::string& id) {
      auto [it, added] = reached_.try_emplace(id, Reach{distance + 1, false});
      if (added) next.push_back(it->first);
    };
    auto outgoing = [&](StoredEdge&& e) {
      reach(e.edge.target);
      edges_.push(e.rowid, std::move(e.edge));
    };
    auto incoming = [&](StoredEdge&& e) {
      reach(e.edge.source);
      if (at_last(e.edge.source)) edges_.push(e.rowid, std::move(e.edge));
    };

    CORVANE_ASSIGN_OR_RETURN(bool scan, worth_a_pass(frontier.size() * 2));
    if (!scan) {
      for (std::string_view id : frontier) {
        CORVANE_RETURN_IF_ERROR(reader_.edges_from(id, outgoing));
        CORVANE_RETURN_IF_ERROR(reader_.edges_to(id, incoming));
      }
      return infra::ok_status();
    }
    const IdSet expanded(frontier.begin(), frontier.end());
    return reader_.all_edges(
        [&](std::string_view source, std::string_view target) {
          return expanded.contains(source) || expanded.contains(target);
        },
        [&](StoredEdge&& e) {
          if (expanded.contains(e.edge.source)) {
            outgoing(std::move(e));
          } else {
            incoming(std::move(e));
          }
        });
  }

  // Keeps the edges between two ids at the last distance. Looked up from their sources, each
  // id reads all its outgoing edges from a covering index; from their targets, each row costs
  // a look-up of its own. A few ids are tried both ways to choose.
  Status join_last(const std::vector<std::string_view>& last) {
    const IdSet in_last(last.begin(), last.end());
    auto inside = [&](const StoredEdge& e) {
      return in_last.contains(e.edge.source) && in_last.contains(e.edge.target);
    };
    CORVANE_ASSIGN_OR_RETURN(bool scan, worth_a_pass(last.size()));
    if (scan) {
      return reader_.all_edges(
          [&](std::string_view source, std::string_view target) {
            return in_last.contains(source) && in_last.contains(target);
          },
          [&](StoredEdge&& e) { edges_.push(e.rowid, std::move(e.edge)); });
    }
    std::vector<StoredEdge> from_sources, from_targets;
    std::size_t source_rows = 0, target_rows = 0;
    const std::size_t probed = std::min(last.size(), kProbedIds);
    for (std::size_t i = 0; i < probed; ++i) {
      CORVANE_RETURN_IF_ERROR(reader_.edges_from(last[i], [&](StoredEdge&& e) {
        ++source_rows;
        if (inside(e)) from_sources.push_back(std::move(e));
      }));
      CORVANE_RETURN_IF_ERROR(reader_.edges_to(last[i], [&](StoredEdge&& e) {
        ++target_rows;
        if (inside(e)) from_targets.push_back(std::move(e));
      }));
    }
    const bool by_target = target_rows * kLookupCost < source_rows;
    for (StoredEdge& e : by_target ? from_targets : from_sources) edges_.push(e.rowid, std::move(e.edge));
    auto keep = [&](StoredEdge&& e) {
      if (inside(e)) edges_.push(e.rowid, std::move(e.edge));
    };
    for (std::size_t i = probed; i < last.size(); ++i) {
      CORVANE_RETURN_IF_ERROR(by_target ? reader_.edges_to(last[i], keep) : reader_.edges_from(last[i], keep));
    }
    return infra::ok_status();
  }

  // The nodes of the reached ids that the walk found through edges.
  Status read_reached_nodes() {
    std::vector<std::string_view> unread;
    for (const auto& [id, reach] : reached_) {
      if (!reach.read) unread.push_back(id);
    }
    if (unread.empty()) return infra::ok_status();
    // An id reads at most one node, so this is the room the answer's nodes need.
    nodes_.reserve(nodes_.size() + unread.size());
    auto take = [&](StoredNode&& n) { nodes_.push(n.rowid, std::move(n.node)); };
    CORVANE_ASSIGN_OR_RETURN(std::int64_t node_rows, reader_.node_rows_bound());
    if (static_cast<std::int64_t>(unread.size()) * kLookupCost < node_rows) {
      for (std::string_view id : unread) CORVANE_RETURN_IF_ERROR(reader_.nodes_with_id(id, take));
      return infra::ok_status();
    }
    const IdSet wanted(unread.begin(), unread.end());
    return reader_.all_nodes(
        GraphReader::NodeKey::Id, [&](std::string_view id) { return wanted.contains(id); }, take);
  }

  // Whether one pass over the edge table costs less than `lookups` look-ups.
  Result<bool> worth_a_pass(std::size_t lookups) {
    CORVANE_ASSIGN_OR_RETURN(std::int64_t edge_rows, reader_.edge_rows_bound());
    return static_cast<std::int64_t>(lookups) * kLookupCost >= edge_rows;
  }

  Connection& connection_;
  GraphReader reader_;
  std::uint32_t depth_ = 0;
  // The keys stay put while the map grows, so the frontiers hold views of them.
  std::unordered_map<std::string, Reach> reached_;
  RowidOrdered<GraphNode> nodes_;
  RowidOrdered<GraphEdge> edges_;
};

}  // namespace

Result<CodeGraph> query_subgraph(Connection& connection, std::string_view target,
                                 std::optional<std::uint32_t> depth) {
  const std::uint32_t in_force = std::min(depth.value_or(kDefaultDepth), kMaxDepth);
  return infra::storage::sqlite::transaction(connection, "BEGIN", [&]() -> Result<CodeGraph> {
    Walk walk(connection);
    return walk.run(target, in_force);
  });
}

}  // namespace feature::graph::query
