#include "rpc/commands/ollama/stop.h"

#include "feature/llm/ollama_process.h"

namespace rpc::commands::ollama {

infra::Result<nlohmann::json> OllamaStopCommand::execute(const nlohmann::json&,
                                                         const infra::AppContext&,
                                                         const CallContext&) const {
  return nlohmann::json{{"stopped", feature::llm::stop_ollama_process()}};
}

}  // namespace rpc::commands::ollama
