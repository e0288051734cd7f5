/*
 * Holds the language table and answers look-ups by extension, by path and by position. A path is
 * reduced to its extension first, and the results point into the one static table, so they stay
 * valid and can be turned back into an index.
 */
#include "feature/graph/languages.h"

#include <algorithm>
#include <array>

#include "infra/codec/paths.h"

extern "C" {
// The grammars are C libraries, so these names need C linkage to be found by the linker.
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_tsx();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_rust();
}

namespace feature::graph {
namespace {

constexpr std::array<std::string_view, 1> kRustExtensions = {"rs"};
constexpr std::array<std::string_view, 2> kTypeScriptExtensions = {"ts", "tsx"};
constexpr std::array<std::string_view, 2> kJavaScriptExtensions = {"js", "jsx"};
constexpr std::array<std::string_view, 1> kPythonExtensions = {"py"};

constexpr std::array<std::string_view, 1> kRustFunctions = {"function_item"};
constexpr std::array<std::string_view, 4> kScriptFunctions = {
    "function_declaration", "method_definition", "arrow_function", "function_expression"};
constexpr std::array<std::string_view, 1> kPythonFunctions = {"function_definition"};

// Counted on top of the shared match_arm, so a Rust match with three arms adds 4.
constexpr std::array<std::string_view, 1> kRustDecisions = {"match_expression"};

// The order of the rows is the index that per-grammar tables rely on.
const std::array<Language, 4> kLanguages = {{
    {kRustExtensions, tree_sitter_rust, Syntax::rust, kRustFunctions, kRustDecisions},
    {kTypeScriptExtensions, tree_sitter_tsx, Syntax::typescript, kScriptFunctions, {}},
    {kJavaScriptExtensions, tree_sitter_javascript, Syntax::javascript, kScriptFunctions, {}},
    {kPythonExtensions, tree_sitter_python, Syntax::python, kPythonFunctions, {}},
}};

}  // namespace

std::span<const Language> languages() { return kLanguages; }

const Language* language_for_ext(std::string_view ext) {
  for (const Language& language : kLanguages) {
    if (std::find(language.extensions.begin(), language.extensions.end(), ext) !=
        language.extensions.end()) {
      return &language;
    }
  }
  return nullptr;
}

const Language* language_for_path(std::string_view path) {
  const std::optional<std::string_view> ext = infra::codec::extension(path);
  return ext ? language_for_ext(*ext) : nullptr;
}

// The index comes from the address, so the argument must be an element of the table itself; a copy
// of one would give a meaningless result.
std::size_t language_index(const Language& language) {
  return static_cast<std::size_t>(&language - kLanguages.data());
}

}  // namespace feature::graph
