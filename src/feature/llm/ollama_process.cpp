#include "feature/llm/ollama_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace feature::llm {

bool stop_ollama_process() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // pkill's input is empty and its output is of no use.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  char program[] = "pkill";
  char exact[] = "-x";
  char name[] = "ollama";
  char* argv[] = {program, exact, name, nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace feature::llm
