#pragma once
// How a child process ended, as one typed value: callers ask it what happened and never compare
// the text a message carries. The texts stand here once, as the system has always worded them.

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "infra/result.h"

namespace infra::process {

inline constexpr char kProcessTimedOut[] = "process timed out";
inline constexpr char kProcessCancelled[] = "process cancelled";
// What a run whose output passes its cap fails with, before "exceeds N MiB".
inline constexpr char kProcessOutput[] = "process output";

// Internal "process wait failed: {reason}": waiting on a child, or reading or writing its
// pipes, failed with errno `err`.
AppError wait_failed(int err);

class ProcessEnd {
 public:
  struct Exited {  // it exited on its own
    int code;
  };
  struct Signalled {  // a signal ended it
    int signal;
  };
  struct TimedOut {};  // killed with its group because its time-out passed
  struct OutputOver {  // killed with its group because a stream kept whole passed `bound` bytes
    std::size_t bound;
  };
  struct NotStarted {  // it never ran: the program, or the system's reason
    std::string program;
    std::string reason;
  };
  using How = std::variant<Exited, Signalled, TimedOut, OutputOver, NotStarted>;

  // From any one of the ends above.
  template <class End>
    requires std::is_constructible_v<How, End>
  ProcessEnd(End end) : how_(std::move(end)) {}  // NOLINT(google-explicit-constructor)

  // A wait status as waitpid gives it: Exited, else Signalled.
  static ProcessEnd of_wait_status(int status);

  const How& how() const { return how_; }
  template <class T>
  const T* as() const {
    return std::get_if<T>(&how_);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(how_);
  }

  // Exited with code 0.
  bool success() const;
  // The code it exited with; absent for every other end.
  std::optional<int> exit_code() const;
  // Whether the program ran and ended by itself, by a signal or by its time-out: its output, if
  // any, is what it printed. False when it never started or its output passed its bound.
  bool ran() const;

  // The end in the system's words: "process exited with code N" (-1 when a signal ended it),
  // "process timed out", "process output exceeds N MiB", "failed to spawn {program}: {reason}".
  std::string message() const;

 private:
  How how_;
};

}  // namespace infra::process
