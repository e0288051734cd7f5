#include "infra/process/process_end.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace infra::process {
namespace {

// A wait status made by a real child that ends as `how` says.
int status_of(int how) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (how < 0) ::raise(-how);
    ::_exit(how);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(ProcessEndTest, EachEndAnswersForItselfInTheSystemsWords) {
  struct Case {
    ProcessEnd end;
    bool success, ran;
    std::optional<int> exit_code;
    std::string message;
  };
  const Case cases[] = {
      {ProcessEnd::of_wait_status(status_of(0)), true, true, 0, "process exited with code 0"},
      {ProcessEnd::of_wait_status(status_of(3)), false, true, 3, "process exited with code 3"},
      {ProcessEnd::of_wait_status(status_of(-SIGKILL)), false, true, std::nullopt, "process exited with code -1"},
      {ProcessEnd::TimedOut{}, false, true, std::nullopt, "process timed out"},
      {ProcessEnd::OutputOver{std::size_t{16} << 20}, false, false, std::nullopt, "process output exceeds 16 MiB"},
      {ProcessEnd::NotStarted{"git", "No such file or directory"}, false, false, std::nullopt,
       "failed to spawn git: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.end.success(), c.success);
    EXPECT_EQ(c.end.ran(), c.ran);
    EXPECT_EQ(c.end.exit_code(), c.exit_code);
    EXPECT_EQ(c.end.message(), c.message);
  }
  const ProcessEnd killed = ProcessEnd::of_wait_status(status_of(-SIGKILL));
  ASSERT_NE(killed.as<ProcessEnd::Signalled>(), nullptr);
  EXPECT_EQ(killed.as<ProcessEnd::Signalled>()->signal, SIGKILL);
}

}  // namespace
}  // namespace infra::process
