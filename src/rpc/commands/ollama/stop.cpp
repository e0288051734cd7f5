#include "rpc/commands/ollama/stop.h"

#include "feature/app_context.h"
#include "feature/llm/ollama_process.h"

namespace rpc::commands::ollama {

infra::Result<nlohmann::json> OllamaStopCommand::execute(const nlohmann::json&,
                                                         const feature::AppContext& context,
                                                         const CallContext&) const {
  infra::process::ProcessSupervisor fallback;
  const auto& supervisor = context.supervisor ? *context.supervisor : fallback;
  return nlohmann::json{{"stopped", feature::llm::stop_ollama_process(supervisor)}};
}

}  // namespace rpc::commands::ollama
