#include "infra/process/output.h"

#include <gtest/gtest.h>

namespace infra::process {
namespace {

TEST(ProcessOutputTest, TruncateForErrorCutsAtACharacterBoundary) {
  const std::string x400(400, 'x');
  EXPECT_EQ(truncate_for_error("  \n" + x400 + "\t\n"), x400);
  EXPECT_EQ(truncate_for_error(x400 + "y"), x400 + "\u2026");
  // The two-byte character starts at byte 400: it is left out whole.
  EXPECT_EQ(truncate_for_error(std::string(399, 'x') + "\u00e9zz"), std::string(399, 'x') + "\u2026");
  EXPECT_EQ(truncate_for_error(std::string(398, 'x') + "\u00e9zz"), std::string(398, 'x') + "\u00e9\u2026");
  EXPECT_EQ(truncate_for_error(std::string(5000, 'a')).size(), 403u);
}

TEST(ProcessOutputTest, FailureMessagePicksTheStreams) {
  auto run = [](std::string out, std::string err, std::optional<std::string> error) {
    SpawnResult r;
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    r.error = std::move(error);
    return r;
  };
  struct Case {
    SpawnResult run;
    std::string message;
  };
  const Case cases[] = {
      {run(" out \n", "\n err ", "process exited with code 1"), "out\nerr"},
      {run("  ", " err\n", "process exited with code 1"), "err"},
      {run(" out ", "", "process exited with code 1"), "out"},
      {run("", " ", "process exited with code 3"), "process exited with code 3"},
      {run("", "", std::nullopt), "tool failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_message(c.run, "tool failed"), c.message);
}

}  // namespace
}  // namespace infra::process
