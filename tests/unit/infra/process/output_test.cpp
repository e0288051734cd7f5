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
  auto run = [](std::string out, std::string err, ProcessEnd end) {
    SpawnResult r{std::move(end)};
    r.stdout_text = std::move(out);
    r.stderr_text = std::move(err);
    return r;
  };
  struct Case {
    SpawnResult run;
    std::string message;
  };
  const Case cases[] = {
      {run(" out \n", "\n err ", ProcessEnd::Exited{1}), "out\nerr"},
      {run("  ", " err\n", ProcessEnd::Exited{1}), "err"},
      {run(" out ", "", ProcessEnd::Exited{1}), "out"},
      {run("", " ", ProcessEnd::Exited{3}), "process exited with code 3"},
      {run("", "", ProcessEnd::Signalled{9}), "process exited with code -1"},
      {run("", "", ProcessEnd::TimedOut{}), "process timed out"},
      {run("", "", ProcessEnd::OutputOver{std::size_t{64} << 20}), "process output exceeds 64 MiB"},
      {run("", "", ProcessEnd::NotStarted{"/opt/conv", "Permission denied"}),
       "failed to spawn /opt/conv: Permission denied"},
      {run("", "", ProcessEnd::Exited{0}), "tool failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_message(c.run, "tool failed"), c.message);
}

// A run that never started or printed past its bound fails with its end's words alone.
TEST(ProcessOutputTest, AJsonAnswerOfARunThatNeverRanIsItsEnd) {
  const JsonAnswerTexts texts{"document converter", "invalid converter JSON output: ", "\n"};
  struct Case {
    ProcessEnd end;
    std::string message;
  };
  const Case cases[] = {
      {ProcessEnd::NotStarted{"/opt/conv", "No such file or directory"},
       "failed to spawn /opt/conv: No such file or directory"},
      {ProcessEnd::OutputOver{std::size_t{64} << 20}, "process output exceeds 64 MiB"},
      {ProcessEnd::TimedOut{}, "process timed out"},
  };
  for (const Case& c : cases) {
    auto answer = json_answer(SpawnResult{c.end}, texts);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), AppError::internal(c.message));
  }
}

}  // namespace
}  // namespace infra::process
