#include "feature/graph/languages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace feature::graph {
namespace {

TEST(LanguageTable, EachExtensionFindsItsOwnGrammarExactly) {
  struct Case {
    std::string_view ext;
    const TSLanguage* grammar;  // null: no language
  };
  const TSLanguage* rust = language_for_ext("rs")->grammar();
  const TSLanguage* tsx = language_for_ext("tsx")->grammar();
  const Case cases[] = {
      {"rs", rust}, {"ts", tsx}, {"tsx", tsx}, {"js", language_for_ext("jsx")->grammar()},
      {"py", language_for_ext("py")->grammar()}, {"RS", nullptr}, {"Py", nullptr}, {"", nullptr},
      {"r", nullptr}, {"rsx", nullptr}, {"md", nullptr},
  };
  for (const Case& c : cases) {
    const Language* language = language_for_ext(c.ext);
    EXPECT_EQ(language == nullptr ? nullptr : language->grammar(), c.grammar) << c.ext;
  }
}

// A kind name that its grammar lacks would never match a node, and the walk would silently
// score nothing of that kind.
TEST(LanguageTable, EveryKindTheTableNamesIsASymbolOfItsGrammar) {
  std::set<const TSLanguage*> grammars;
  for (const Language& language : languages()) {
    const TSLanguage* grammar = language.grammar();
    EXPECT_TRUE(grammars.insert(grammar).second) << "a grammar listed twice";
    for (std::string_view ext : language.extensions) EXPECT_EQ(language_for_ext(ext), &language) << ext;
    EXPECT_EQ(&languages()[language_index(language)], &language);
    EXPECT_FALSE(language.function_kinds.empty());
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
