#pragma once
// Diff complexity: scores every function that a change adds (1 plus its decision points) by
// parsing only the added lines of each patch, and reports those at or above a threshold.
// Synchronous, CPU-bound, no I/O, no shared state. Every walk is iterative: a patch is outside
// text, and a tree as deep as its nesting must not exhaust the calling thread's stack.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "feature/graph/parse.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::graph::complexity {

struct ComplexityWarning {
  std::string file;
  std::string function;       // the name, or "<anonymous>"
  std::uint32_t start_line = 0;  // one-based, within the added-lines text
  std::uint32_t end_line = 0;
  std::uint32_t complexity = 0;
  std::uint32_t threshold = 0;

  bool operator==(const ComplexityWarning&) const = default;
  static const infra::codec::Record<ComplexityWarning>& record();
};

inline constexpr std::string_view kAnonymous = "<anonymous>";

// One changed file as the analysis reads it: its path and the unified-diff hunks of the change.
struct FilePatch {
  std::string path;
  std::string patch;
};

// The warnings of every file whose extension is supported, file by file in list order and
// within a file in walk order, keeping those whose complexity is at least the threshold.
// Fails only when the analysis itself breaks down (memory, say): Internal "ast task failed: {e}".
infra::Result<std::vector<ComplexityWarning>> analyze_diff_patches(
    const std::vector<FilePatch>& files, std::uint32_t threshold);

inline constexpr std::uint32_t kDefaultThreshold = 10;

// review.analyze_diff: analyze_diff_patches with the threshold given or 10.
infra::Result<std::vector<ComplexityWarning>> analyze_diff(
    const std::vector<FilePatch>& files, std::optional<std::uint32_t> threshold);

// Every function of one patch's added code, before the threshold test.
std::vector<ComplexityWarning> analyze_patch(std::string_view path, std::string_view patch,
                                             std::uint32_t threshold);

// The lines that start with "+" but not "+++", each without all its leading "+", joined with
// "\n" (none after the last). A "\r" before a line feed goes with it.
std::string extract_added_lines(std::string_view patch);

// The path's last component has the extension of a language of the code graph (languages.h),
// exact case.
bool is_supported_source(std::string_view path);

bool is_function_node(std::string_view kind, std::string_view ext);

// For a supported extension the "name" child's text when present and not empty, else
// "<anonymous>"; nothing for any other extension.
std::optional<std::string> function_name(TSNode node, std::string_view source, std::string_view ext);

// 1 plus the decision points below the function node, nested functions left out.
std::uint32_t count_complexity(TSNode node, std::string_view source, std::string_view ext);

using FunctionVisitor = std::function<void(TSNode)>;
// Pre-order over every node below `node` (itself included), handing each function node of the
// extension to the visitor; the walk goes on into a function's children.
void walk_functions(TSNode node, std::string_view source, std::string_view ext,
                    const FunctionVisitor& visitor);
void collect_functions(const parse::Tree& tree, std::string_view source, std::string_view ext,
                       const FunctionVisitor& visitor);

}  // namespace feature::graph::complexity
