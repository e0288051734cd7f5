/*
 * Turns one source file into graph nodes and edges. The path picks the language, the thread's
 * parser for that grammar builds a syntax tree, and a SymbolExtractor hands each child of the root
 * to the visitor for the language's syntax. The visitors match node kinds, read names through
 * field ids, and append to two shared lists by way of push_symbol and push_import. extract sets
 * the field ids before any visit and moves the lists out at the end, so an extractor serves one
 * extract call. The free functions at the bottom of each language part work on statement text, not
 * on the tree.
 */
#include "feature/graph/parse.h"

#include <cstring>
#include <utility>
#include <vector>

#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

namespace feature::graph::parse {
namespace {

namespace codec = infra::codec;

// Scalar-wise white-space split, as the import rules read words.
std::optional<std::string_view> first_word(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  // Tells whether the scalar at `at` is white space and leaves `next` just past it, so both loops
  // below step over whole characters and never stop inside a multi-byte one.
  auto white_at = [&](const char* at, const char*& next) {
    next = at;
    return codec::is_white_space(codec::decode_utf8(next, end));
  };
  const char* next = nullptr;
  while (p < end && white_at(p, next)) p = next;
  // Reached at once for an empty text, and after the first loop for one that is all white space.
  if (p == end) return std::nullopt;
  const char* start = p;
  while (p < end && !white_at(p, next)) p = next;
  // A view into `text`, not a copy: the caller copies it before the text goes away.
  return std::string_view(start, static_cast<std::size_t>(p - start));
}

// Takes off every quote at either end without pairing them: "'./util'" gives "./util". The
// emptiness test comes first in each loop, so a text of nothing but quotes ends as the empty text.
std::string_view strip_quotes(std::string_view text) {
  auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!text.empty() && quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && quote(text.back())) text.remove_suffix(1);
  return text;
}

// Tree-sitter's end point is exclusive, so a node whose last byte is a newline ends at column 0 of
// the following row, and end_row gives that row.
std::uint32_t start_row(TSNode node) { return ts_node_start_point(node).row; }
std::uint32_t end_row(TSNode node) { return ts_node_end_point(node).row; }

std::optional<TSNode> field(TSNode node, std::string_view name) {
  TSNode child = ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

// Id 0 is tree-sitter's mark for no such field. A grammar that lacks a field, and an extractor
// that has not run extract, both end here with nothing.
std::optional<TSNode> field_node(TSNode node, TSFieldId id) {
  if (id == 0) return std::nullopt;
  TSNode child = ts_node_child_by_field_id(node, id);
  if (ts_node_is_null(child)) return std::nullopt;
  return child;
}

FieldIds make_field_ids(const TSLanguage* language) {
  auto id = [&](std::string_view name) {
    return ts_language_field_id_for_name(language, name.data(), static_cast<std::uint32_t>(name.size()));
  };
  // The order must follow the members of FieldIds: all have the same type, so two swapped names
  // would still compile and the visitors would read the wrong fields.
  return FieldIds{id("name"), id("value"), id("source"), id("parameters"), id("return_type"),
                  id("trait"), id("type"), id("body")};
}

}  // namespace

// What ids_ points at until extract runs, so that the pointer is never null and every field
// look-up gives nothing.
constexpr FieldIds kNoFields{};

// Field names resolved once per grammar: a look-up by name scans the grammar's field table.
const FieldIds& field_ids(const Language& language) {
  // Built once, on the first call from any thread, and only read afterwards. Entry i belongs to
  // languages()[i], so language_index has to count in that same order.
  static const std::vector<FieldIds> ids = [] {
    std::vector<FieldIds> out;
    for (const Language& each : languages()) out.push_back(make_field_ids(each.grammar()));
    return out;
  }();
  return ids[language_index(language)];
}

std::optional<Tree> build_tree(const TSLanguage* language, std::string_view source) {
  if (language == nullptr) return std::nullopt;
  // A new parser per file costs its stack and node pools again each time; the thread keeps
  // one per grammar instead (a parse depends on nothing but the grammar and the bytes).
  struct Parsers {
    std::vector<std::pair<const TSLanguage*, TSParser*>> by_language;
    // Runs when the thread ends; until then the thread's parsers stay allocated.
    ~Parsers() {
      for (auto& [lang, parser] : by_language) ts_parser_delete(parser);
    }
  };
  // A parser holds the state of its parse and must not serve two threads at once; one set per
  // thread needs no lock.
  thread_local Parsers parsers;
  TSParser* parser = nullptr;
  for (auto& [lang, p] : parsers.by_language) {
    if (lang == language) parser = p;
  }
  if (parser == nullptr) {
    parser = ts_parser_new();
    // Fails when the grammar's ABI does not fit the library. The parser is then freed before it
    // gets into the list, so a later call tries again from the start.
    if (!ts_parser_set_language(parser, language)) {
      ts_parser_delete(parser);
      return std::nullopt;
    }
    parsers.by_language.emplace_back(language, parser);
  }
  // The null argument is the old tree: every parse is a full one, with nothing reused from the
  // file before.
  TSTree* parsed = ts_parser_parse_string(parser, nullptr, source.data(), static_cast<std::uint32_t>(source.size()));
  if (parsed == nullptr) {
    ts_parser_reset(parser);  // a parse that gave up must not resume on the next file
    return std::nullopt;
  }
  // The tree stands apart from the parser, so it stays valid when this parser goes on to another
  // file.
  return Tree(parsed);
}

std::string node_text(TSNode node, std::string_view source) {
  const std::uint32_t start = ts_node_start_byte(node);
  const std::uint32_t end = ts_node_end_byte(node);
  // Offsets are bytes into the text that was parsed; a node of a tree made from some longer text
  // gives the empty text here instead of a read past the end.
  if (start > end || end > source.size()) return {};
  std::string_view bytes = source.substr(start, end - start);
  if (!codec::is_valid_utf8(bytes)) return {};
  return std::string(bytes);
}

bool kind_is(TSNode node, std::string_view kind) {
  const char* type = ts_node_type(node);
  // Lengths are compared first, so only the whole kind matches: the keyword token "class" is not
  // "class_declaration".
  return type != nullptr && std::strlen(type) == kind.size() &&
         std::memcmp(type, kind.data(), kind.size()) == 0;
}

std::optional<FileSymbols> parse_file(const std::filesystem::path& path, std::string_view source) {
  const Language* language = language_for_path(path.native());
  if (language == nullptr) return std::nullopt;
  std::optional<Tree> tree = build_tree(language->grammar(), source);
  if (!tree) return std::nullopt;
  // Must outlive the extractor, which keeps only a view of it; the nodes and edges it returns own
  // their strings.
  const std::string file_path = codec::path_text(path);
  SymbolExtractor extractor(file_path, source);
  return extractor.extract(*language, *tree);
}

// ---------------------------------------------------------------------------------------------

SymbolExtractor::SymbolExtractor(std::string_view file_path, std::string_view source)
    : ids_(&kNoFields), file_id_(file_node_id(file_path)), file_path_(file_path), source_(source) {}

FileSymbols SymbolExtractor::extract(const Language& language, const Tree& tree) {
  const TSNode root = tree.root();
  // Has to come before the first visit: with the ids still at kNoFields no visitor would find a
  // name, and only the file node would come out.
  ids_ = &field_ids(language);
  const std::optional<std::string_view> name = codec::file_name(file_path_);
  nodes_.push_back(GraphNode{file_id_, NodeKind::File, std::string(name.value_or("")),
                             std::string(file_path_), 0, end_row(root), ""});
  // Chosen once per file. The loop below calls through the pointer without a test, so a new Syntax
  // value needs its own case here.
  void (SymbolExtractor::*visit)(TSNode) = nullptr;
  switch (language.syntax) {
    case Syntax::rust: visit = &SymbolExtractor::visit_rust_node; break;
    case Syntax::typescript: visit = &SymbolExtractor::visit_ts_node; break;
    case Syntax::javascript: visit = &SymbolExtractor::visit_js_node; break;
    case Syntax::python: visit = &SymbolExtractor::visit_python_node; break;
  }
  for_each_child(root, [&](TSNode child) { (this->*visit)(child); });
  return FileSymbols{std::move(nodes_), std::move(edges_)};
}

void SymbolExtractor::push_symbol(NodeKind kind, std::string name, TSNode node, std::string signature) {
  std::string id = node_id(file_path_, name);
  edges_.push_back(GraphEdge{file_id_, id, EdgeKind::Uses});
  nodes_.push_back(GraphNode{std::move(id), kind, std::move(name), std::string(file_path_),
                             start_row(node), end_row(node), std::move(signature)});
}

void SymbolExtractor::push_import(std::string_view module) {
  edges_.push_back(GraphEdge{file_id_, file_node_id(module), EdgeKind::Import});
}

std::optional<std::string> SymbolExtractor::child_by_field(TSNode node, std::string_view name) const {
  // Looks the name up in the node's own grammar on each call, so unlike field_text it does not
  // depend on ids_.
  const std::optional<TSNode> child = field(node, name);
  if (!child) return std::nullopt;
  return node_text(*child);
}

std::optional<std::string> SymbolExtractor::field_text(TSNode node, TSFieldId id) const {
  // Nothing means the field is absent. A field that is there but is not valid UTF-8 gives the
  // empty text, which callers treat as present.
  const std::optional<TSNode> child = field_node(node, id);
  if (!child) return std::nullopt;
  return node_text(*child);
}

std::string SymbolExtractor::node_text(TSNode node) const { return parse::node_text(node, source_); }

// ---- JavaScript and TypeScript ----

void SymbolExtractor::push_js_import(TSNode node) {
  // The source field is the string literal with its quotes, hence the strip. One statement gives
  // one edge, however many names it imports.
  if (auto source = field_text(node, ids_->source)) push_import(strip_quotes(*source));
}

void SymbolExtractor::visit_js_node(TSNode node) {
  if (kind_is(node, "function_declaration")) {
    if (auto name = field_text(node, ids_->name)) push_symbol(NodeKind::Function, *name, node, "function " + *name);
  } else if (kind_is(node, "class_declaration")) {
    if (auto name = field_text(node, ids_->name)) push_symbol(NodeKind::Class, *name, node, "class " + *name);
  } else if (kind_is(node, "export_statement")) {
    // Visits the declaration inside the export as if it stood alone; the other children, such as
    // the "export" token, match no kind and add nothing.
    for_each_child(node, [&](TSNode child) { visit_js_node(child); });
  } else if (kind_is(node, "import_statement")) {
    push_js_import(node);
  } else if (kind_is(node, "lexical_declaration")) {
    visit_ts_lexical(node);
  }
}

void SymbolExtractor::visit_ts_node(TSNode node) {
  struct Declaration {
    std::string_view kind;
    NodeKind node_kind;
    std::string_view keyword;
  };
  // NodeKind has no value for aliases or enums, so they share Interface and Struct; the signature
  // keeps the difference. `type Id = string` becomes an Interface node with the signature "type
  // Id".
  static constexpr Declaration kDeclarations[] = {
      {"function_declaration", NodeKind::Function, "function "},
      {"class_declaration", NodeKind::Class, "class "},
      {"interface_declaration", NodeKind::Interface, "interface "},
      {"type_alias_declaration", NodeKind::Interface, "type "},
      {"enum_declaration", NodeKind::Struct, "enum "},
  };
  for (const Declaration& d : kDeclarations) {
    if (!kind_is(node, d.kind)) continue;
    auto name = field_text(node, ids_->name);
    if (!name) return;
    push_symbol(d.node_kind, *name, node, std::string(d.keyword) + *name);
    // Comes after push_symbol, so the class's own Uses edge stands before its Extends and
    // Implements edges.
    if (d.node_kind == NodeKind::Class) visit_ts_class_heritage(node, *name);
    return;
  }
  if (kind_is(node, "export_statement")) {
    visit_ts_export(node);
  } else if (kind_is(node, "import_statement")) {
    push_js_import(node);
  } else if (kind_is(node, "lexical_declaration")) {
    visit_ts_lexical(node);
  }
}

void SymbolExtractor::visit_ts_export(TSNode node) {
  for_each_child(node, [&](TSNode child) { visit_ts_node(child); });
}

void SymbolExtractor::visit_ts_lexical(TSNode node) {
  for_each_child(node, [&](TSNode declarator) {
    if (!kind_is(declarator, "variable_declarator")) return;
    const std::optional<TSNode> value = field_node(declarator, ids_->value);
    // Only arrow functions count: `const f = () => 1, g = 2` gives a symbol for f and none for g.
    if (!value || !kind_is(*value, "arrow_function")) return;
    auto name = field_text(declarator, ids_->name);
    if (!name) return;
    // The rows are those of the declarator, not of the whole statement, and the signature is a
    // fixed pattern without the parameters.
    push_symbol(NodeKind::Function, *name, declarator, "const " + *name + " = () =>");
  });
}

void SymbolExtractor::visit_ts_class_heritage(TSNode class_node, std::string_view class_name) {
  // Bases get ids under this same file, since no name is resolved; for an imported base the edge's
  // target names no node. `class A extends B implements C, D` gives A to B as Extends, then A to C
  // and A to D as Implements.
  const std::string class_id = node_id(file_path_, class_name);
  for_each_child(class_node, [&](TSNode heritage) {
    if (!kind_is(heritage, "class_heritage")) return;
    for_each_child(heritage, [&](TSNode clause) {
      if (kind_is(clause, "extends_clause")) {
        if (auto base = field_text(clause, ids_->value)) {
          edges_.push_back(GraphEdge{class_id, node_id(file_path_, *base), EdgeKind::Extends});
        }
      } else if (kind_is(clause, "implements_clause")) {
        const std::string text = node_text(clause);
        std::string_view rest = text;
        // The clause's text starts with its keyword, which would otherwise become part of the
        // first name.
        if (rest.starts_with("implements")) rest.remove_prefix(std::strlen("implements"));
        while (true) {
          const std::size_t comma = rest.find(',');
          // Without a comma `comma` is npos and substr takes all that is left. For " C, D" the
          // comma is at 2, giving "C"; the rest " D" then gives "D".
          const std::string_view piece = codec::trim(rest.substr(0, comma));
          if (!piece.empty()) {
            edges_.push_back(GraphEdge{class_id, node_id(file_path_, piece), EdgeKind::Implements});
          }
          // Must come before the removal: npos + 1 wraps to 0, so nothing would be removed and the
          // loop would not end.
          if (comma == std::string_view::npos) break;
          rest.remove_prefix(comma + 1);
        }
      }
    });
  });
}

// ---- Rust ----

void SymbolExtractor::visit_rust_node(TSNode node) {
  struct Item {
    std::string_view kind;
    NodeKind node_kind;
    std::string_view keyword;
  };
  // Enums are kept as Struct and traits as Interface, with the keyword in the signature telling
  // them apart. The items inside a module are not visited.
  static constexpr Item kItems[] = {
      {"struct_item", NodeKind::Struct, "struct "},
      {"enum_item", NodeKind::Struct, "enum "},
      {"trait_item", NodeKind::Interface, "trait "},
      {"mod_item", NodeKind::Module, "mod "},
  };
  if (kind_is(node, "function_item")) {
    if (auto name = field_text(node, ids_->name)) push_symbol(NodeKind::Function, *name, node, build_rust_fn_sig(node));
    return;
  }
  for (const Item& item : kItems) {
    if (!kind_is(node, item.kind)) continue;
    if (auto name = field_text(node, ids_->name)) {
      push_symbol(item.node_kind, *name, node, std::string(item.keyword) + *name);
    }
    return;
  }
  if (kind_is(node, "impl_item")) {
    visit_rust_impl(node);
  } else if (kind_is(node, "use_declaration")) {
    if (auto module = extract_rust_use_path(node_text(node))) push_import(*module);
  }
}

void SymbolExtractor::visit_rust_impl(TSNode node) {
  for_each_child(node, [&](TSNode list) {
    if (!kind_is(list, "declaration_list")) return;
    for_each_child(list, [&](TSNode item) {
      if (!kind_is(item, "function_item")) return;
      // Methods go in under their bare name, without the type, so `new` in two impl blocks of one
      // file gives two nodes with the same id.
      if (auto name = field_text(item, ids_->name)) push_symbol(NodeKind::Function, *name, item, build_rust_fn_sig(item));
    });
  });
  auto trait = field_text(node, ids_->trait);
  auto type = field_text(node, ids_->type);
  // An impl without a trait adds its methods but no edge here. `impl Shape for Circle` adds one
  // from Circle to Shape.
  if (trait && type) {
    edges_.push_back(GraphEdge{node_id(file_path_, *type), node_id(file_path_, *trait), EdgeKind::Implements});
  }
}

std::string SymbolExtractor::build_rust_fn_sig(TSNode node) const {
  // The parameters field brings its own parentheses, while the arrow is not part of return_type
  // and is added here: "fn area(&self) -> f64". Visibility and generics are left out.
  std::string sig = "fn " + field_text(node, ids_->name).value_or("") +
                    field_text(node, ids_->parameters).value_or("");
  if (auto ret = field_text(node, ids_->return_type)) sig += " -> " + *ret;
  return sig;
}

std::optional<std::string> extract_rust_use_path(std::string_view text) {
  if (!text.starts_with("use ")) return std::nullopt;
  std::string_view rest = text.substr(4);
  while (rest.ends_with(';')) rest.remove_suffix(1);
  // With no "::" find gives npos and the whole rest is kept: "use std::io;" gives "std", "use
  // serde;" gives "serde".
  return std::string(rest.substr(0, rest.find("::")));
}

// ---- Python ----

void SymbolExtractor::visit_python_node(TSNode node) {
  if (kind_is(node, "function_definition")) {
    if (auto name = field_text(node, ids_->name)) {
      push_symbol(NodeKind::Function, *name, node, "def " + *name + field_text(node, ids_->parameters).value_or(""));
    }
  } else if (kind_is(node, "class_definition")) {
    if (auto name = field_text(node, ids_->name)) {
      push_symbol(NodeKind::Class, *name, node, "class " + *name);
      visit_python_class_body(node, *name);
    }
  } else if (kind_is(node, "import_statement") || kind_is(node, "import_from_statement")) {
    if (auto module = extract_python_import_module(node_text(node))) push_import(*module);
  } else if (kind_is(node, "decorated_definition")) {
    for_each_child(node, [&](TSNode child) {
      // Goes on to the function or class under the decorators, so the symbol's rows start at its
      // "def" or "class" line, not at the first decorator.
      if (!kind_is(child, "decorator")) visit_python_node(child);
    });
  }
}

void SymbolExtractor::visit_python_class_body(TSNode class_node, std::string_view class_name) {
  const std::optional<TSNode> body = field_node(class_node, ids_->body);
  if (!body) return;
  for_each_child(*body, [&](TSNode method) {
    // Looks only at direct children of the body; nested classes and functions inside methods are
    // not entered.
    if (!kind_is(method, "function_definition")) return;
    auto name = field_text(method, ids_->name);
    if (!name) return;
    // The class name goes into the id, so `run` in classes A and B gives "#A.run" and "#B.run".
    std::string qualified = std::string(class_name) + "." + *name;
    // Built before `qualified` is moved into push_symbol.
    std::string sig = "def " + qualified + field_text(method, ids_->parameters).value_or("");
    push_symbol(NodeKind::Function, std::move(qualified), method, std::move(sig));
  });
}

std::optional<std::string> extract_python_import_module(std::string_view text) {
  text = codec::trim(text);
  if (text.starts_with("from ")) {
    // Takes the module as written, dots included: "from a.b import c" gives "a.b", and "from .
    // import c" gives ".".
    auto word = first_word(text.substr(5));
    if (!word) return std::nullopt;
    return std::string(*word);
  }
  if (text.starts_with("import ")) {
    auto word = first_word(text.substr(7));
    if (!word) return std::nullopt;
    // The word may carry a comma or run on past it: both "import os, sys" and "import os,sys" give
    // "os".
    return std::string(codec::trim(word->substr(0, word->find(','))));
  }
  return std::nullopt;
}

}  // namespace feature::graph::parse
