#include "feature/llm/ollama_process.h"

namespace feature::llm {

bool stop_ollama_process(const infra::process::ProcessSupervisor& supervisor) {
  using infra::process::Stdio;
  // pkill's input is empty and its output is of no use. It ends at once, and the stop it sends
  // is finished even when the caller has left.
  infra::process::ChildSpec spec{.cancel = infra::never_stops()};
  spec.program = "pkill";
  spec.args = {"-x", "ollama"};
  spec.in = spec.out = spec.err = Stdio::null;
  infra::Result<infra::process::Child> child = supervisor.start(spec);
  if (!child.ok()) return false;
  infra::Result<infra::process::ProcessEnd> exit = child->wait();
  return exit.ok() && exit->success();
}

}  // namespace feature::llm
