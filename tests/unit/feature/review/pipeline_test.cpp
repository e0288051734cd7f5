/*
 * Tests the pure parts of the review pipeline: composing the Markdown report, decoding the stream
 * request, choosing the access token and formatting an error line. The request tests start from
 * one minimal valid body and change it, so each result can be traced to that change. The token
 * test works on the process environment.
 */
#include "feature/review/pipeline.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace feature::review::pipeline {
namespace {

using nlohmann::json;

// All three headings are present even with nothing to report; a placeholder sentence fills each
// empty section.
TEST(ComposeMarkdownTest, WithoutWarnings) {
  EXPECT_EQ(compose_markdown("S", {}),
            "## Executive Summary\n\nS\n\n## AST Complexity Warnings\n\n"
            "_No functions exceeded the complexity threshold._\n\n"
            "## Code Review\n\n_No line-specific findings._\n");
}

TEST(ComposeMarkdownTest, WarningsMakeOneRowEachInListOrder) {
  // The third and fourth values form the line range and the fifth is the complexity, so the first
  // entry gives "3-40" and 12. The last value gets no column. The composer lists what it is given,
  // without sorting or escaping the function name.
  std::vector<ComplexityWarning> warnings = {
      {"src/app.ts", "load", 3, 40, 12, 10},
      {"lib/x.py", "<anonymous>", 1, 9, 10, 10},
  };
  EXPECT_EQ(compose_markdown("S", warnings),
            "## Executive Summary\n\nS\n\n## AST Complexity Warnings\n\n"
            "| File | Function | Lines | Complexity |\n|---|---|---|---|\n"
            "| src/app.ts | load | 3-40 | 12 |\n"
            "| lib/x.py | <anonymous> | 1-9 | 10 |\n\n"
            "## Code Review\n\n_No line-specific findings._\n");
}

// Returns a new object on each call, so a test can edit its copy freely.
json base_request() {
  return {{"projectId", "p"}, {"repoId", "o/r"}, {"target", {{"type", "branch"}, {"refName", "f"}}}};
}

TEST(ReviewStreamRequestTest, DecodesDefaultsAliasAndArrayForms) {
  auto plain = infra::codec::decode_json<ReviewStreamRequest>(base_request());
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_FALSE(plain->enabled_engines.has_value());

  // An absent enabledEngines stays unset, while an empty object is present and turns both engines
  // on.
  json empty_engines = base_request();
  empty_engines["enabledEngines"] = json::object();
  auto both = infra::codec::decode_json<ReviewStreamRequest>(empty_engines);
  ASSERT_TRUE(both.ok());
  EXPECT_TRUE(both->enabled_engines->ast);
  EXPECT_TRUE(both->enabled_engines->llm);

  // Replaces the whole target, because "reference" is another spelling of refName and the two may
  // not appear together.
  json aliased = base_request();
  aliased["target"] = {{"type", "pr"}, {"reference", "7"}};
  auto by_reference = infra::codec::decode_json<ReviewStreamRequest>(aliased);
  ASSERT_TRUE(by_reference.ok());
  EXPECT_EQ(by_reference->target.ref_name, "7");

  // In array form fields go by position and trailing ones may be left out. The first slot accepts
  // null, and the engine list [false] turns off ast while llm keeps its default of true.
  auto array = infra::codec::decode_json<ReviewStreamRequest>(
      json::array({nullptr, "p", "o/r", json::array({"pr", "9"}), json::array({false})}));
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->target.ref_name, "9");
  EXPECT_FALSE(array->enabled_engines->ast);
  EXPECT_TRUE(array->enabled_engines->llm);
}

TEST(ReviewStreamRequestTest, Refusals) {
  struct Case {
    json body;
    std::string message;
  };
  // The base body already carries refName, so adding its alias counts as the same field given
  // twice.
  json both_keys = base_request();
  both_keys["target"]["reference"] = "g";
  json no_target = base_request();
  no_target.erase("target");
  json bad_llm = base_request();
  bad_llm["enabledEngines"] = {{"llm", "yes"}};
  json negative = base_request();
  negative["complexityThreshold"] = -1;
  json fraction = base_request();
  fraction["complexityThreshold"] = 1.5;
  json no_project = base_request();
  no_project.erase("projectId");
  // Each message is only a fragment that the decoder's error must contain.
  const Case cases[] = {
      {both_keys, "duplicate field `refName`"},
      {no_target, "missing field `target`"},
      {bad_llm, "expected a boolean"},
      {negative, "invalid"},
      {fraction, "invalid type"},
      {no_project, "missing field `projectId`"},
      {json::array({nullptr, "p", "o/r", 5}), "struct ReviewTarget"},
  };
  for (const Case& c : cases) {
    auto decoded = infra::codec::decode_json<ReviewStreamRequest>(c.body);
    ASSERT_FALSE(decoded.ok()) << c.body.dump();
    EXPECT_NE(decoded.error().message().find(c.message), std::string::npos)
        << c.body.dump() << ": " << decoded.error().message();
  }
}

// Only an empty request token falls through to the environment; a single space counts as a token
// and wins. The environment value is refused when it is blank, but otherwise returned with its
// spaces.
TEST(ReviewTokenTest, RequestTokenThenEnvironmentThenRefusal) {
  struct Case {
    std::optional<std::string> request_token;
    const char* env;  // nullptr: unset
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"req", "env", "req"},
      {" ", "env", " "},
      {"", "env", "env"},
      {std::nullopt, " env ", " env "},
      {"", " \t ", std::nullopt},
      {std::nullopt, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    // The variable is set or cleared for every row, so no row depends on the one before.
    if (c.env != nullptr) setenv("GITHUB_TOKEN", c.env, 1); else unsetenv("GITHUB_TOKEN");
    ReviewStreamRequest request;
    request.gateway_token = c.request_token;
    auto token = review_token(request);
    if (c.want) {
      ASSERT_TRUE(token.ok());
      EXPECT_EQ(*token, *c.want);
    } else {
      ASSERT_FALSE(token.ok());
      EXPECT_EQ(token.error().display(), "Invalid params: gateway token required for diff fetch");
    }
  }
  // Leaves the variable unset for later tests in the same process, whatever the last row did.
  unsetenv("GITHUB_TOKEN");
}

TEST(ReviewErrorLineTest, KeysInSortedOrder) {
  // The line ends in a newline, so a reader can split the stream into one JSON object per line.
  EXPECT_EQ(error_line(infra::AppError::internal("channel closed")),
            "{\"detail\":\"Internal error: channel closed\",\"stage\":\"complete\",\"status\":\"error\"}\n");
}

}  // namespace
}  // namespace feature::review::pipeline
