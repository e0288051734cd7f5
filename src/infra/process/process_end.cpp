/*
 * Sorts a child's end into one variant and answers each question from the alternative held, so
 * that callers need not parse the message.
 */
#include "infra/process/process_end.h"

#include <sys/wait.h>

#include <cstring>

#include "infra/bound.h"

namespace infra::process {

AppError wait_failed(int err) { return AppError::internal(std::string("process wait failed: ") + std::strerror(err)); }

ProcessEnd ProcessEnd::of_wait_status(int status) {
  if (WIFEXITED(status)) return Exited{WEXITSTATUS(status)};
  // A status that is neither an exit nor a signal's end, such as a stop, becomes signal 0. On
  // Linux, status 256 gives Exited{1} and status 9 gives Signalled{9}.
  return Signalled{WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// An absent code never equals 0, so an end by signal or time-out is no success.
bool ProcessEnd::success() const { return exit_code() == 0; }

std::optional<int> ProcessEnd::exit_code() const {
  if (const Exited* exited = as<Exited>()) return exited->code;
  return std::nullopt;
}

bool ProcessEnd::ran() const { return !is<OutputOver>() && !is<NotStarted>(); }

std::string ProcessEnd::message() const {
  struct Words {
    std::string operator()(const Exited& e) const { return "process exited with code " + std::to_string(e.code); }
    // Callers have always read a signal's end as code -1.
    std::string operator()(const Signalled&) const { return "process exited with code -1"; }
    std::string operator()(const TimedOut&) const { return kProcessTimedOut; }
    std::string operator()(const OutputOver& o) const { return exceeds_message(kProcessOutput, o.bound); }
    std::string operator()(const NotStarted& n) const { return "failed to spawn " + n.program + ": " + n.reason; }
  };
  // The visitor needs an overload for every alternative: one added to How without its words here
  // does not compile.
  return std::visit(Words{}, how_);
}

}  // namespace infra::process
