#include "infra/mcp/uri_template.h"

#include <gtest/gtest.h>

namespace infra::mcp {
namespace {

using Matched = std::optional<std::vector<std::string_view>>;

struct MatchCase {
  const char* uri_template;
  UriEnds ends;
  const char* uri;
  Matched values;  // none: no match
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.uri_template << " " << c.uri; }

class UriMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(UriMatch, GivesTheValuesInTheirOrder) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(UriTemplate(c.uri_template, c.ends).match(c.uri), c.values);
}

constexpr const char* kAgent = "orvik://agents/{id}";
constexpr const char* kStep = "orvik://runs/{runId}/steps/{index}/context";
constexpr auto once = UriEnds::once;
constexpr auto repeatable = UriEnds::repeatable;

INSTANTIATE_TEST_SUITE_P(
    Table, UriMatch,
    ::testing::Values(
        MatchCase{kAgent, once, "orvik://agents/coder", Matched{{"coder"}}},
        // The last variable takes the rest, slashes and all, or nothing.
        MatchCase{kAgent, once, "orvik://agents/a/b/context", Matched{{"a/b/context"}}},
        MatchCase{kAgent, once, "orvik://agents/", Matched{{""}}},
        MatchCase{kAgent, once, "orvik://agents/orvik://agents/x", Matched{{"orvik://agents/x"}}},
        MatchCase{kAgent, once, "orvik://agent/x", std::nullopt},
        MatchCase{kAgent, once, "ORVIK://agents/x", std::nullopt},
        MatchCase{kStep, repeatable, "orvik://runs/run-1/steps/3/context", Matched{{"run-1", "3"}}},
        MatchCase{kStep, repeatable, "orvik://runs/a/b/steps/1/context", Matched{{"a/b", "1"}}},
        MatchCase{kStep, repeatable, "orvik://runs/orvik://runs/r/steps/3/context/context", Matched{{"r", "3"}}},
        MatchCase{kStep, repeatable, "orvik://runs//steps//context", Matched{{"", ""}}},
        // The text between two variables stands once.
        MatchCase{kStep, repeatable, "orvik://runs/r/steps/3/steps/4/context", std::nullopt},
        MatchCase{kStep, repeatable, "orvik://runs/r/context", std::nullopt},
        // Where the two ends overlap, nothing is left between them.
        MatchCase{kStep, repeatable, "orvik://runs/context", std::nullopt},
        MatchCase{kStep, once, "orvik://runs/orvik://runs/r/steps/3/context", Matched{{"orvik://runs/r", "3"}}},
        MatchCase{kStep, once, "orvik://runs/r/steps/3/context/context", Matched{{"r", "3/context"}}},
        MatchCase{kStep, repeatable, "orvik://runs/r/steps/3/contexts", std::nullopt}));

TEST(UriTemplate, ExpandsItsVariablesInOrder) {
  EXPECT_EQ(UriTemplate(kStep).expand({"run-1", "12"}), "orvik://runs/run-1/steps/12/context");
  EXPECT_EQ(UriTemplate(kAgent).expand({"a/b"}), "orvik://agents/a/b");
  EXPECT_EQ(UriTemplate(kStep).expand({"r"}), "orvik://runs/r/steps//context");
  EXPECT_EQ(UriTemplate(kStep).text(), kStep);
}

}  // namespace
}  // namespace infra::mcp
