/*
 * Wraps the bool from stop_ollama_process in a one-member record, so false is an ordinary answer
 * and not an error.
 */
#include "rpc/commands/ollama/stop.h"

#include "feature/app_context.h"
#include "feature/llm/ollama_process.h"
#include "rpc/commands/results.h"

namespace rpc::commands::ollama {

infra::Result<Stopped> OllamaStopCommand::run(const feature::AppContext& context,
                                              const CallContext&) const {
  return one_member<"stopped">(feature::llm::stop_ollama_process(context.supervisor()));
}

}  // namespace rpc::commands::ollama
