#pragma once
// Symbol extraction: one source file to the nodes and edges of the code graph. Shallow and
// purely syntactic: the root's children and a few named descents are read; no name is
// resolved, no import followed, no call recorded, nothing de-duplicated.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "feature/graph/languages.h"
#include "feature/graph/model.h"

namespace feature::graph::parse {

// A parsed tree; owns the TSTree and frees it on destruction.
class Tree {
 public:
  explicit Tree(TSTree* tree) : tree_(tree) {}
  ~Tree() { if (tree_) ts_tree_delete(tree_); }
  Tree(Tree&& other) noexcept : tree_(std::exchange(other.tree_, nullptr)) {}
  Tree& operator=(Tree&& other) noexcept {
    std::swap(tree_, other.tree_);
    return *this;
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  TSNode root() const { return ts_tree_root_node(tree_); }

 private:
  TSTree* tree_;
};

// One parse of the whole source with the calling thread's parser for the grammar (each thread
// keeps one per grammar); nothing when the grammar cannot be set or the parser gives no tree.
// Syntax errors still give a tree.
std::optional<Tree> build_tree(const TSLanguage* language, std::string_view source);

// Calls visit(child) for every child of the node (named and anonymous, in source order),
// walking a node of many children with a cursor, so that it costs time in proportion to their number.
template <class Visit>
void for_each_child(TSNode node, Visit&& visit) {
  // A cursor costs an allocation; for the few children of most nodes indexing is cheaper.
  const std::uint32_t count = ts_node_child_count(node);
  if (count <= 8) {
    for (std::uint32_t i = 0; i < count; ++i) visit(ts_node_child(node, i));
    return;
  }
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      visit(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// The node's bytes as text; the empty text when they are not valid UTF-8.
std::string node_text(TSNode node, std::string_view source);
bool kind_is(TSNode node, std::string_view kind);

// The ids of the fields the extraction reads, for one grammar (0 where it has no such field).
struct FieldIds {
  TSFieldId name, value, source, parameters, return_type, trait, type, body;
};
const FieldIds& field_ids(const Language& language);

struct FileSymbols {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

// Nothing when the path has no extension, a non-UTF-8 one, one of no language, or the
// parse gives no tree. Otherwise the file node first, then the symbols in source order. The
// path's text (U+FFFD for bytes that are not UTF-8) goes into every id and file_path.
std::optional<FileSymbols> parse_file(const std::filesystem::path& path, std::string_view source);

// The per-file visitor. Borrows the path text and the source for its lifetime. The visitors
// read fields of the language that extract() was given; before it, they find no fields.
class SymbolExtractor {
 public:
  SymbolExtractor(std::string_view file_path, std::string_view source);

  // Appends the file node, hands each child of the root to the language's visitor, and gives
  // the two lists away. `tree` is of the language's grammar.
  FileSymbols extract(const Language& language, const Tree& tree);

  void push_symbol(NodeKind kind, std::string name, TSNode node, std::string signature);
  void push_import(std::string_view module);
  std::optional<std::string> child_by_field(TSNode node, std::string_view field) const;
  std::string node_text(TSNode node) const;

  void visit_js_node(TSNode node);
  void visit_ts_node(TSNode node);
  void visit_ts_export(TSNode node);
  void visit_ts_lexical(TSNode node);
  void visit_ts_class_heritage(TSNode class_node, std::string_view class_name);
  void visit_rust_node(TSNode node);
  void visit_rust_impl(TSNode node);
  std::string build_rust_fn_sig(TSNode node) const;
  void visit_python_node(TSNode node);
  void visit_python_class_body(TSNode class_node, std::string_view class_name);

 private:
  void push_js_import(TSNode node);
  std::optional<std::string> field_text(TSNode node, TSFieldId id) const;
  const FieldIds* ids_;  // of the tree's grammar, set by extract
  std::string file_id_;
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
  std::string_view file_path_;
  std::string_view source_;
};

// "use a::b;" gives "a": the first path segment of a declaration that starts with "use "
// (trailing ";" removed); nothing for any other text, a visibility in front included.
std::optional<std::string> extract_rust_use_path(std::string_view text);

// The first module of an import statement: the word after "from ", or the first word after
// "import " cut at its first ","; nothing for other text or when no word follows.
std::optional<std::string> extract_python_import_module(std::string_view text);

}  // namespace feature::graph::parse
