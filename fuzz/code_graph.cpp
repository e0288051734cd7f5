// Source text and diffs from outside, as the code graph and the complexity analysis read them:
// the first byte picks the language, the rest is a patch (its added lines parsed and scored)
// and, read as a whole file, a source file for symbol extraction. Deep nesting included.

#include <array>
#include <string>

#include "feature/graph/complexity.h"
#include "feature/graph/parse.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<const char*, 6> kNames = {"a.js", "a.jsx", "a.ts", "a.tsx", "a.py",
                                                        "a.rs"};
  if (size == 0) return 0;
  const std::string path = std::string("src/") + kNames[data[0] % kNames.size()];
  std::string_view text = fuzz::as_text(data + 1, size - 1);

  std::string added = feature::graph::complexity::extract_added_lines(text);
  fuzz::require(added.size() <= text.size(), "added lines longer than the patch");
  (void)feature::graph::complexity::analyze_patch(path, text, 0);
  (void)feature::graph::parse::parse_file(path, text);
  return 0;
}
