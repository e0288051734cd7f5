// analyze_diff_patches on a 5 MB patch beside the raw parse of its added text, and three
// adversarial patches (a 300,000-operand "&&" chain, a 300,000-element array, a fragment
// nested 200,000 deep), each to finish well under 2 s.

#include <cstdio>
#include <string>
#include <vector>

#include "../lib/corpus_files.h"
#include "feature/graph/complexity.h"
#include "feature/graph/parse.h"

namespace {

using feature::graph::complexity::FilePatch;
namespace complexity = feature::graph::complexity;

// Turns code into a patch that only adds lines: "a\nb" becomes "+a\n+b\n" after the header. A
// newline at the very end of the code adds no empty line, because the loop stops once start
// reaches the size.
std::string as_patch(const std::string& code) {
  std::string patch = "--- a/x.js\n+++ b/x.js\n@@ -1,1 +1,100000 @@\n";
  std::size_t start = 0;
  while (start < code.size()) {
    std::size_t lf = code.find('\n', start);
    // A last line without a newline runs to the end of the text.
    if (lf == std::string::npos) lf = code.size();
    patch += '+';
    patch.append(code, start, lf - start);
    patch += '\n';
    start = lf + 1;
  }
  return patch;
}

// Appends whole functions, so the code is always complete and passes `bytes` by less than one of
// them. Each has branches, loops, a nested arrow function and a catch; the "||" in its return is a
// string and not an operator.
std::string js_functions(std::size_t bytes) {
  std::string code;
  for (int i = 0; code.size() < bytes; ++i) {
    code += "function f" + std::to_string(i) + "(a, b) {\n  if (a && b) { return 1; } else if (a || b) { return 2; }\n"
            "  for (let i = 0; i < a; i++) { switch (i) { case 1: break; default: break; } }\n"
            "  const g = (x) => x ? a : b;\n  try { b(); } catch (e) { return \"||\"; }\n  return 0;\n}\n";
  }
  return code;
}

// The patch is built before the clock starts. The limit passed is 0, where main passes 10 for the
// large patch, and the entries returned are printed as the function count.
void time_patch(const char* label, const std::string& code) {
  const std::vector<FilePatch> files = {{"x.js", as_patch(code)}};
  std::size_t warnings = 0;
  const double s = bench::best_seconds(1, [&] { warnings = complexity::analyze_diff_patches(files, 0)->size(); });
  std::printf("%-36s %8.0f KB %8.3f s  (%zu functions)\n", label, static_cast<double>(code.size()) / 1e3, s, warnings);
}

}  // namespace

int main() {
  const std::string code = js_functions(5'000'000);
  const std::vector<FilePatch> files = {{"x.js", as_patch(code)}};
  std::size_t warnings = 0;
  // The baseline also extracts the added lines, since the analysis starts from the same patch
  // text; the two then differ by the work done on the tree.
  const double raw = bench::best_seconds(3, [&] {
    const std::string added = complexity::extract_added_lines(files[0].patch);
    feature::graph::parse::build_tree(feature::graph::language_for_ext("js")->grammar(), added);
  });
  const double ours = bench::best_seconds(3, [&] { warnings = complexity::analyze_diff_patches(files, 10)->size(); });
  const double mb = static_cast<double>(code.size()) / 1e6;
  // Speeds are in MB of code without the patch's plus signs. The ratio of speeds is raw / ours in
  // seconds: 0.7 s raw against 1.0 s gives 0.70.
  std::printf("5 MB patch: raw parse of the added text %.2f MB/s, analyze_diff_patches %.2f MB/s, "
              "ratio %.2f (target >= 0.7), %zu warnings\n", mb / raw, mb / ours, raw / ours, warnings);

  std::string chain = "function chain(a) { return a";
  // Starts at 1 because the opening text already holds the first operand; the array below does the
  // same with its leading 0.
  for (int i = 1; i < 300000; ++i) chain += " && a";
  chain += "; }";
  time_patch("300,000-operand && chain", chain);
  std::string array = "function arr() { return [0";
  for (int i = 1; i < 300000; ++i) array += "," + std::to_string(i % 10);
  array += "]; }";
  time_patch("300,000-element array", array);
  // Each parenthesis adds a level to the tree, so a walk that called itself once per level would
  // need 200,000 stack frames.
  time_patch("nested 200,000 deep",
             "function deep(a, b) { return " + std::string(200000, '(') + "a && b" + std::string(200000, ')') + "; }");
  return 0;
}
