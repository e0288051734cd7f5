#pragma once
// Ollama's own programs, run without a shell.

#include "infra/process/supervisor.h"

namespace feature::llm {

// Runs `pkill -x ollama` from the search path and waits for it without a limit: every process
// named exactly "ollama" gets the termination signal. True when pkill exited with status 0
// (something matched); false when it could not start or exited otherwise.
bool stop_ollama_process(const infra::process::ProcessSupervisor& supervisor);

}  // namespace feature::llm
