#include "feature/graph/languages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace feature::graph {
namespace {

// A path's language comes from its file name's extension, matched exactly: never from a
// folder's name, a name that only begins with a dot, another case or a longer or shorter
// extension.
TEST(LanguageTable, APathsLanguageIsItsFileNamesExactExtension) {
  const Language* rust = language_for_ext("rs");
  ASSERT_NE(rust, nullptr);
  struct Case {
    std::string_view path;
    const Language* language;
  };
  const Case cases[] = {
      {"src/lib.rs", rust},     {"lib.rs", rust},        {"/w/a.b/c.rs", rust},
      {"a.tar.rs", rust},       {"src/lib.RS", nullptr}, {"src/lib.rsx", nullptr},
      {"src/lib.r", nullptr},   {"src/lib.", nullptr},   {"src/.rs", nullptr},
      {"src.rs/lib", nullptr},  {"", nullptr},
      {"lib.rs\xff", nullptr},  {"Makefile", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(language_for_path(c.path), c.language) << c.path;
}

// A kind name that its grammar lacks would never match a node, and the walk would silently
// score nothing of that kind.
TEST(LanguageTable, EveryKindTheTableNamesIsASymbolOfItsGrammar) {
  for (const Language& language : languages()) {
    const TSLanguage* grammar = language.grammar();
    auto named = [&](std::string_view kind) {
      return ts_language_symbol_for_name(grammar, kind.data(), static_cast<std::uint32_t>(kind.size()),
                                         true) != 0;
    };
    for (std::string_view kind : language.function_kinds) EXPECT_TRUE(named(kind)) << kind;
    for (std::string_view kind : language.decision_kinds) EXPECT_TRUE(named(kind)) << kind;
  }
}

}  // namespace
}  // namespace feature::graph
