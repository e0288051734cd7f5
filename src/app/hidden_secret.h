#pragma once
// The shared secret kept out of the process list. The host passes it on the command line
// (--secret TOKEN or --secret=TOKEN), and the kernel shows a process's argument memory to every
// local user (/proc/PID/cmdline, ps). So the entry point copies its arguments, then overwrites
// the bytes of each --secret value in that memory with '*' of the same length, before it forks
// anything (a forked process shows the memory it was forked with). The rest of the command line
// stands as the host wrote it, and the copies are what the options are read from.

#include <string>
#include <vector>

namespace app {

class Arguments {
 public:
  // Copies `argv[0..argc)`, then masks the secret's bytes in `argv` itself.
  Arguments(int argc, char** argv);
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;

  // The arguments as given, null-terminated; valid while this object lives.
  int argc() const { return static_cast<int>(texts_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// Overwrites with '*' the value of every "--secret VALUE" and "--secret=VALUE" in `argv`.
void mask_secret_arguments(int argc, char** argv);

}  // namespace app
