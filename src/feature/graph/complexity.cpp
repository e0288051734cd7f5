/*
 * Finds the functions in the added lines of a patch and scores each by its decision points. The
 * added text is parsed once, and one Scorer then serves both walks: the outer one finds function
 * nodes, and for each of them an inner one counts. What a node means comes from a per-grammar
 * table of flags indexed by symbol, shared by all scorers. The threshold is applied last, when the
 * warnings of the patches are gathered.
 */
#include "feature/graph/complexity.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "feature/graph/languages.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"

namespace feature::graph::complexity {
namespace {

namespace codec = infra::codec;

constexpr std::string_view kAstTaskFailed = "ast task failed: ";

// A node scores by its own kind, so a construct made of several listed nodes counts several times:
// an if_statement holding an else_clause adds 2.
constexpr std::array<std::string_view, 10> kDecisionKinds = {
    "if_statement", "for_statement", "for_in_statement", "while_statement", "catch_clause",
    "elif_clause",  "else_clause",   "conditional_expression", "match_arm", "case"};

bool among(std::span<const std::string_view> set, std::string_view kind) {
  return std::find(set.begin(), set.end(), kind) != set.end();
}

// What each symbol of a grammar is, by its kind name, so that the walk tests a node with one
// table look-up instead of comparing texts.
enum Flag : std::uint8_t { kFunction = 1, kDecision = 2, kBinary = 4 };

class KindTable {
 public:
  explicit KindTable(const Language& language) {
    const TSLanguage* grammar = language.grammar();
    const std::uint32_t count = ts_language_symbol_count(grammar);
    // Symbols without a name keep this 0 and so count as nothing.
    flags_.assign(count, 0);
    for (std::uint32_t sym = 0; sym < count; ++sym) {
      const char* name = ts_language_symbol_name(grammar, static_cast<TSSymbol>(sym));
      if (name == nullptr) continue;
      const std::string_view kind(name);
      // The flags are combined, since one kind may be in more than one set.
      std::uint8_t f = 0;
      if (among(language.function_kinds, kind)) f |= kFunction;
      if (among(kDecisionKinds, kind) || among(language.decision_kinds, kind)) f |= kDecision;
      if (kind == "binary_expression") f |= kBinary;
      flags_[sym] = f;
    }
  }
  std::uint8_t flags(TSNode node) const {
    const TSSymbol sym = ts_node_symbol(node);
    // The bound matters for broken code: tree-sitter gives error nodes the symbol 65535, which
    // lies outside the table.
    return sym < flags_.size() ? flags_[sym] : 0;
  }

 private:
  std::vector<std::uint8_t> flags_;
};

const KindTable& table_for(const Language& language) {
  // Built once, on first use, and unchanged afterwards, so the references handed out stay valid.
  // The tables stand in the order of languages(), which is what makes language_index the right
  // subscript.
  static const std::vector<KindTable> tables = [] {
    std::vector<KindTable> out;
    for (const Language& each : languages()) out.emplace_back(each);
    return out;
  }();
  return tables[language_index(language)];
}

// The analysis of one source text. A binary expression counts when its text holds "&&" or
// "||" and is valid UTF-8; both are answered from offsets found in one pass over the source,
// so no node's text is ever copied or scanned again.
class Scorer {
 public:
  Scorer(std::string_view source, const Language& language)
      : source_(source), table_(table_for(language)) {
    // Offsets are collected in ascending order, as the binary search in has_in requires. "a && b
    // || c" gives 2 and 7.
    for (std::size_t i = 0; i + 1 < source.size(); ++i) {
      const char c = source[i];
      if ((c == '&' || c == '|') && source[i + 1] == c) operators_.push_back(static_cast<std::uint32_t>(i));
    }
    const char* p = source.data();
    const char* end = p + source.size();
    while (p < end) {
      const char* at = p;
      if (codec::decode_utf8(p, end) == codec::kInvalidScalar) {
        invalid_.push_back(static_cast<std::uint32_t>(at - source.data()));
      }
    }
  }

  bool is_function(TSNode node) const { return (table_.flags(node) & kFunction) != 0; }

  // A node adds at most 1. The operator test looks at the whole text of a binary expression, so
  // nested ones each count: "a && b && c" is two nested nodes and adds 2.
  std::uint32_t score(TSNode node) const {
    const std::uint8_t f = table_.flags(node);
    if (f & kDecision) return 1;
    if (f & kBinary) return logical_text(node) ? 1 : 0;
    return 0;
  }

  // Starts at 1 for the function itself. A body with one if whose condition is "a && b" gives 1 +
  // 1 + 1 = 3.
  std::uint32_t count_complexity(TSNode function) const {
    std::uint32_t count = 1;
    TSTreeCursor cursor = ts_tree_cursor_new(function);
    std::size_t depth = 0;
    while (true) {
      const TSNode node = ts_tree_cursor_current_node(&cursor);
      count += score(node);
      // The start node is itself a function and must be entered; a function met further down is
      // not, so its decisions count only towards its own score.
      const bool enter = depth == 0 || !is_function(node);
      if (enter && ts_tree_cursor_goto_first_child(&cursor)) {
        ++depth;
        continue;
      }
      if (!advance(cursor, depth)) break;
    }
    ts_tree_cursor_delete(&cursor);
    return count;
  }

  // Unlike count_complexity this enters nested functions as well, so each of them reaches the
  // visitor, after the function around it.
  void walk(TSNode root, const FunctionVisitor& visitor) const {
    TSTreeCursor cursor = ts_tree_cursor_new(root);
    std::size_t depth = 0;
    while (true) {
      const TSNode node = ts_tree_cursor_current_node(&cursor);
      if (is_function(node)) visitor(node);
      if (ts_tree_cursor_goto_first_child(&cursor)) {
        ++depth;
        continue;
      }
      if (!advance(cursor, depth)) break;
    }
    ts_tree_cursor_delete(&cursor);
  }

 private:
  // To the next node in pre-order that is not below the current one; false at the walk's end.
  static bool advance(TSTreeCursor& cursor, std::size_t& depth) {
    // Depth is the number of levels below the start node. The cursor climbs until some ancestor
    // has a next sibling; back at depth 0 there is nothing left to visit.
    while (depth > 0) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) return true;
      ts_tree_cursor_goto_parent(&cursor);
      --depth;
    }
    return false;
  }

  static bool has_in(const std::vector<std::uint32_t>& offsets, std::uint32_t start, std::uint32_t end,
                     std::uint32_t width) {
    // Only the first offset at or after start needs testing, because a later one would end further
    // right still. With offsets 2 and 7, start 3 and end 8, it finds 7, and 7 + 2 is past 8.
    auto it = std::lower_bound(offsets.begin(), offsets.end(), start);
    return it != offsets.end() && *it + width <= end;
  }

  // A node edge that falls inside a multi-byte character makes the node's text invalid even where
  // the source as a whole is valid, so invalid_ alone would not show it. An offset equal to the
  // source size is the end of the text and splits nothing.
  bool continuation_at(std::uint32_t offset) const {
    return offset < source_.size() && (static_cast<unsigned char>(source_[offset]) & 0xC0) == 0x80;
  }

  bool logical_text(TSNode node) const {
    const std::uint32_t start = ts_node_start_byte(node);
    const std::uint32_t end = ts_node_end_byte(node);
    if (!has_in(operators_, start, end, 2)) return false;
    // Text that is not UTF-8 reads as empty, which holds no operator.
    return !has_in(invalid_, start, end, 1) && !continuation_at(start) && !continuation_at(end);
  }

  // Only a view: the source text must outlive the scorer.
  std::string_view source_;
  const KindTable& table_;
  std::vector<std::uint32_t> operators_;
  std::vector<std::uint32_t> invalid_;
};

// The "name" child's text when present and not empty, else "<anonymous>".
std::string function_name_of(TSNode node, std::string_view source) {
  // The 4 is the length of "name", which tree-sitter takes beside the pointer.
  const TSNode name = ts_node_child_by_field_name(node, "name", 4);
  if (!ts_node_is_null(name)) {
    std::string text = parse::node_text(name, source);
    if (!text.empty()) return text;
  }
  return std::string(kAnonymous);
}

}  // namespace

const infra::codec::Record<ComplexityWarning>& ComplexityWarning::record() {
  namespace codec = infra::codec;
  static const codec::Record<ComplexityWarning> r{"ComplexityWarning", {
      codec::required("file", &ComplexityWarning::file),
      codec::required("function", &ComplexityWarning::function),
      codec::required("startLine", &ComplexityWarning::start_line),
      codec::required("endLine", &ComplexityWarning::end_line),
      codec::required("complexity", &ComplexityWarning::complexity),
      codec::required("threshold", &ComplexityWarning::threshold),
  }};
  return r;
}

bool is_supported_source(std::string_view path) { return language_for_path(path) != nullptr; }

bool is_function_node(std::string_view kind, std::string_view ext) {
  const Language* language = language_for_ext(ext);
  return language != nullptr && among(language->function_kinds, kind);
}

std::optional<std::string> function_name(TSNode node, std::string_view source, std::string_view ext) {
  if (language_for_ext(ext) == nullptr) return std::nullopt;
  return function_name_of(node, source);
}

std::uint32_t count_complexity(TSNode node, std::string_view source, std::string_view ext) {
  const Language* language = language_for_ext(ext);
  // An unsupported extension gives the base score, as for a function without decisions.
  if (language == nullptr) return 1;
  return Scorer(source, *language).count_complexity(node);
}

// Each call builds a Scorer and so scans the whole source again; analyze_patch keeps one for all
// the functions of a patch.
void walk_functions(TSNode node, std::string_view source, std::string_view ext,
                    const FunctionVisitor& visitor) {
  const Language* language = language_for_ext(ext);
  if (language == nullptr) return;
  Scorer(source, *language).walk(node, visitor);
}

void collect_functions(const parse::Tree& tree, std::string_view source, std::string_view ext,
                       const FunctionVisitor& visitor) {
  walk_functions(tree.root(), source, ext, visitor);
}

std::string extract_added_lines(std::string_view patch) {
  std::string out;
  bool first = true;
  while (!patch.empty()) {
    const std::size_t lf = patch.find('\n');
    // Without a line feed the length is npos, which takes all that remains.
    std::string_view line = patch.substr(0, lf);
    patch.remove_prefix(lf == std::string_view::npos ? patch.size() : lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with('+') || line.starts_with("+++")) continue;
    while (line.starts_with('+')) line.remove_prefix(1);
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

// Blank additions, an unsupported extension and a failed parse all give an empty list, not an
// error. Tree-sitter counts rows from 0, hence the + 1. A function whose text spans the first
// three added lines is reported as 1 to 3, wherever it stands in the real file.
std::vector<ComplexityWarning> analyze_patch(std::string_view path, std::string_view patch,
                                             std::uint32_t threshold) {
  std::vector<ComplexityWarning> warnings;
  const std::string added = extract_added_lines(patch);
  if (codec::trim(added).empty()) return warnings;
  const Language* language = language_for_path(path);
  if (language == nullptr) return warnings;
  std::optional<parse::Tree> tree = parse::build_tree(language->grammar(), added);
  if (!tree) return warnings;
  const Scorer scorer(added, *language);
  scorer.walk(tree->root(), [&](TSNode node) {
    warnings.push_back(ComplexityWarning{
        std::string(path), function_name_of(node, added),
        ts_node_start_point(node).row + 1, ts_node_end_point(node).row + 1,
        scorer.count_complexity(node), threshold});
  });
  return warnings;
}

infra::Result<std::vector<ComplexityWarning>> analyze_diff_patches(
    const std::vector<FilePatch>& files, std::uint32_t threshold) {
  std::vector<ComplexityWarning> kept;
  // An exception in one file discards the warnings already kept from earlier files; the caller
  // gets either the full list or the error.
  try {
    for (const auto& file : files) {
      if (!is_supported_source(file.path)) continue;
      for (auto& warning : analyze_patch(file.path, file.patch, threshold)) {
        // The threshold itself is included: at 10, a score of 10 is kept and 9 is dropped.
        if (warning.complexity >= threshold) kept.push_back(std::move(warning));
      }
    }
  } catch (const std::exception& e) {
    return infra::AppError::internal(std::string(kAstTaskFailed) + e.what());
  } catch (...) {
    return infra::AppError::internal(std::string(kAstTaskFailed) + "unknown error");
  }
  return kept;
}

infra::Result<std::vector<ComplexityWarning>> analyze_diff(
    const std::vector<FilePatch>& files, std::optional<std::uint32_t> threshold) {
  // Only an absent threshold becomes the default. A given 0 stays 0 and keeps each function, since
  // scores start at 1.
  return analyze_diff_patches(files, threshold.value_or(kDefaultThreshold));
}

}  // namespace feature::graph::complexity
