#include "infra/safe_id.h"

#include <gtest/gtest.h>

namespace infra {
namespace {

TEST(ValidateIdSegmentTest, Table) {
  struct Case {
    const char* kind;
    std::string id;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"agent", "   ", "agent id is required"},
      {"run", "", "run id is required"},
      // Unicode White_Space counts as blank, not only ASCII.
      {"workflow", "\t\n\xE3\x80\x80\xC2\xA0", "workflow id is required"},
      {"agent", "a/b", "unsafe agent id: a/b"},
      {"agent", "a\\b", "unsafe agent id: a\\b"},
      {"tool", "a..b", "unsafe tool id: a..b"},
      {"run", ".", "unsafe run id: ."},
      {"run", "..", "unsafe run id: .."},
      {"run", " .. ", "unsafe run id:  .. "},
      {"apiTarget", "a\nb", "unsafe apiTarget id: a\nb"},
      {"agent", "a\x7f" "b", "unsafe agent id: a\x7f" "b"},
      {"agent", "a\xC2\x85" "b", "unsafe agent id: a\xC2\x85" "b"},
      {"agent", ".hidden", nullptr},
      {"agent", "a.b", nullptr},
      {"agent", "my agent", nullptr},
      {"agent", "ab\n", nullptr},
      {"agent", "  ab  ", nullptr},
      {"agent", "\xC3\xA9t\xC3\xA9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto status = validate_id_segment(c.kind, c.id);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error().message();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), AppError::invalid_params(c.error));
    }
  }
}

TEST(SanitizeFilenameComponentTest, Table) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"step-1_draft.v2", "step-1_draft.v2"},
      {"a: b/c", "a--b-c"},
      {"--a--b--", "a--b"},
      {" x ", "x"},
      {"!!!", "node"},
      {"", "node"},
      {"\xC3\xA9", "node"},
      {"a\xC3\xA9", "a"},
      {"a\xE2\x82\xAC" "b", "a-b"},
      {"..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanitize_filename_component(c.text), c.expected);
  }
}

}  // namespace
}  // namespace infra
