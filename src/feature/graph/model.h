#pragma once
// The code graph of one workspace: its files and top-level symbols as nodes, and the import,
// containment, inheritance and implementation relations between them as directed edges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::graph {

enum class NodeKind { File, Function, Struct, Class, Interface, Module };
enum class EdgeKind { Import, Call, Implements, Extends, Uses };

// The exact lower-case text forms ("file", "import", ...), as JSON and the tables hold them.
std::string_view to_text(NodeKind kind);
std::string_view to_text(EdgeKind kind);
// Accepts exactly the text forms; any other text fails with the unknown-variant message.
infra::Result<NodeKind> parse_node_kind(std::string_view text);
infra::Result<EdgeKind> parse_edge_kind(std::string_view text);

}  // namespace feature::graph

namespace infra::codec {

// The kinds are fields of the graph records, written as their text forms.
template <class Kind>
struct GraphKindCodec {
  static std::string expected() { return "variant identifier"; }
  static Status decode(DecodeContext& ctx, Handle n, Kind& out) {
    auto text = ctx.in.text(n);
    if (!text) return ctx.invalid_type(n, expected());
    Result<Kind> kind = parse(*text);
    if (!kind.ok()) return ctx.fail(kind.error().message(), ctx.in.value_pos(n));
    out = *kind;
    return ok_status();
  }
  template <class J>
  static J encode(Kind kind) { return J(std::string(feature::graph::to_text(kind))); }
  static ordered_json schema(SchemaDefs&) { return type_schema("string"); }

 private:
  static Result<Kind> parse(std::string_view text) {
    if constexpr (std::is_same_v<Kind, feature::graph::NodeKind>) {
      return feature::graph::parse_node_kind(text);
    } else {
      return feature::graph::parse_edge_kind(text);
    }
  }
};
template <>
struct Codec<feature::graph::NodeKind> : GraphKindCodec<feature::graph::NodeKind> {};
template <>
struct Codec<feature::graph::EdgeKind> : GraphKindCodec<feature::graph::EdgeKind> {};

}  // namespace infra::codec

namespace feature::graph {

// The records' JSON forms keep every key, in declaration order (camelCase: "filePath",
// "startLine", "scannedAt", "workspaceRoot"); they are only ever written.

struct GraphNode {
  std::string id;
  NodeKind kind = NodeKind::File;
  std::string name;
  std::string file_path;
  std::uint32_t start_line = 0;  // zero-based rows
  std::uint32_t end_line = 0;
  std::string signature;

  bool operator==(const GraphNode&) const = default;
  static const infra::codec::Record<GraphNode>& record();
};

struct GraphEdge {
  std::string source;
  std::string target;  // need not name a node of the graph
  EdgeKind kind = EdgeKind::Uses;

  bool operator==(const GraphEdge&) const = default;
  static const infra::codec::Record<GraphEdge>& record();
};

struct CodeGraph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  std::string scanned_at;  // RFC 3339, UTC
  std::string workspace_root;

  bool operator==(const CodeGraph&) const = default;
  static const infra::codec::Record<CodeGraph>& record();
};

// The summary of a stored graph; it has no JSON form.
struct GraphMeta {
  std::string workspace_root;
  std::string scanned_at;
  std::size_t node_count = 0;
  std::size_t edge_count = 0;

  bool operator==(const GraphMeta&) const = default;
};

// "file://" and the path, unchanged.
std::string file_node_id(std::string_view path);
// "file://", the path, "#" and the symbol's name, unchanged (ids need not be unique).
std::string node_id(std::string_view path, std::string_view name);

}  // namespace feature::graph
