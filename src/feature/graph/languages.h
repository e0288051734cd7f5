#pragma once
// The languages of the code graph, in one table: the extensions a language is read from, its
// grammar, which symbol visitor reads its files, and which node kinds the complexity walk counts
// in it. Whatever asks "is this a source file", "which grammar" or "which visitor" asks here.

#include <cstddef>
#include <span>
#include <string_view>

#include <tree_sitter/api.h>

namespace feature::graph {

// Which symbol visitor reads a language's files.
enum class Syntax { javascript, typescript, rust, python };

struct Language {
  std::span<const std::string_view> extensions;  // exact case, without the dot
  const TSLanguage* (*grammar)();
  Syntax syntax;
  // The node kinds the complexity walk scores as functions, and the decision points it counts
  // in this grammar beside those every grammar shares.
  std::span<const std::string_view> function_kinds;
  std::span<const std::string_view> decision_kinds;
};

// Every language once, each with a grammar of its own: rs Rust; ts and tsx the TSX grammar;
// js and jsx JavaScript; py Python.
std::span<const Language> languages();

// The language of the extension, matched exactly; nullptr for any other.
const Language* language_for_ext(std::string_view ext);

// The language of the path's file name by its extension (after the last dot; a name that only
// begins with one has none), as language_for_ext; nullptr without one.
const Language* language_for_path(std::string_view path);

// Where `language` stands in languages(), for what is kept once per grammar.
std::size_t language_index(const Language& language);

}  // namespace feature::graph
