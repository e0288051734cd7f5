#pragma once
// ollama.stop: ends the local Ollama server by process name.

#include "rpc/commands/record_command.h"
#include "rpc/commands/results.h"

namespace rpc::commands::ollama {

using Stopped = OneMember<"stopped", bool>;

class OllamaStopCommand final : public RecordCommand<Stopped> {
 public:
  std::string_view method() const override { return "ollama.stop"; }
  Runs runs() const override { return Runs::elastic_pool; }  // pkill

 protected:
  // Answers {"stopped": bool} and never fails.
  infra::Result<Stopped> run(const feature::AppContext& context,
                             const CallContext& call) const override;
};

}  // namespace rpc::commands::ollama
