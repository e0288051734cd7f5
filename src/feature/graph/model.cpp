/*
 * Gives the code graph its text forms: the names of node and edge kinds, the JSON records and the
 * node ids. One table per enum serves both directions, so writing a kind and reading it back use
 * the same word.
 */
#include "feature/graph/model.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "infra/codec/record.h"

namespace feature::graph {
namespace {

// A kind added to the enum needs a row here, and the array size must grow with it. The order of
// the rows is also the order in which the error message lists the names.
constexpr std::array<std::pair<NodeKind, std::string_view>, 6> kNodeKinds = {{
    {NodeKind::File, "file"},
    {NodeKind::Function, "function"},
    {NodeKind::Struct, "struct"},
    {NodeKind::Class, "class"},
    {NodeKind::Interface, "interface"},
    {NodeKind::Module, "module"},
}};

constexpr std::array<std::pair<EdgeKind, std::string_view>, 5> kEdgeKinds = {{
    {EdgeKind::Import, "import"},
    {EdgeKind::Call, "call"},
    {EdgeKind::Implements, "implements"},
    {EdgeKind::Extends, "extends"},
    {EdgeKind::Uses, "uses"},
}};

// A value without a row yields the text of the first row, "file" for nodes and "import" for edges,
// and no error.
template <class Kind, std::size_t N>
std::string_view text_of(const std::array<std::pair<Kind, std::string_view>, N>& table, Kind kind) {
  for (const auto& [k, text] : table) {
    if (k == kind) return text;
  }
  return table[0].second;
}

// The match is exact, so "File" is refused. The error names the text received and then the whole
// table, each name in backquotes: "unknown variant `File`, expected one of `file`, `function`" and
// so on.
template <class Kind, std::size_t N>
infra::Result<Kind> kind_of(const std::array<std::pair<Kind, std::string_view>, N>& table,
                            std::string_view text) {
  for (const auto& [k, name] : table) {
    if (name == text) return k;
  }
  // Only a failure pays for the message: the store reads a kind per row.
  std::string expected;
  for (const auto& [k, name] : table) {
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
  }
  return infra::AppError::invalid_params(
      fmt::format("unknown variant `{}`, expected one of {}", text, expected));
}

}  // namespace

std::string_view to_text(NodeKind kind) { return text_of(kNodeKinds, kind); }
std::string_view to_text(EdgeKind kind) { return text_of(kEdgeKinds, kind); }
infra::Result<NodeKind> parse_node_kind(std::string_view text) { return kind_of(kNodeKinds, text); }
infra::Result<EdgeKind> parse_edge_kind(std::string_view text) { return kind_of(kEdgeKinds, text); }

// The record is built on the first call and shared from then on. Its keys are the JSON names and
// differ from the member names in places, such as filePath for file_path.
const infra::codec::Record<GraphNode>& GraphNode::record() {
  namespace codec = infra::codec;
  static const codec::Record<GraphNode> r{"GraphNode", {
      codec::required("id", &GraphNode::id),
      codec::required("kind", &GraphNode::kind),
      codec::required("name", &GraphNode::name),
      codec::required("filePath", &GraphNode::file_path),
      codec::required("startLine", &GraphNode::start_line),
      codec::required("endLine", &GraphNode::end_line),
      codec::required("signature", &GraphNode::signature),
  }};
  return r;
}

const infra::codec::Record<GraphEdge>& GraphEdge::record() {
  namespace codec = infra::codec;
  static const codec::Record<GraphEdge> r{"GraphEdge", {
      codec::required("source", &GraphEdge::source),
      codec::required("target", &GraphEdge::target),
      codec::required("kind", &GraphEdge::kind),
  }};
  return r;
}

const infra::codec::Record<CodeGraph>& CodeGraph::record() {
  namespace codec = infra::codec;
  static const codec::Record<CodeGraph> r{"CodeGraph", {
      codec::required("nodes", &CodeGraph::nodes),
      codec::required("edges", &CodeGraph::edges),
      codec::required("scannedAt", &CodeGraph::scanned_at),
      codec::required("workspaceRoot", &CodeGraph::workspace_root),
  }};
  return r;
}

std::string file_node_id(std::string_view path) { return fmt::format("file://{}", path); }

std::string node_id(std::string_view path, std::string_view name) {
  return fmt::format("file://{}#{}", path, name);
}

}  // namespace feature::graph
