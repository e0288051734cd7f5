#include "rpc/commands/ollama/stop.h"

#include "feature/app_context.h"
#include "feature/llm/ollama_process.h"
#include "infra/codec/record.h"

namespace rpc::commands::ollama {

namespace {

struct Stopped {
  bool stopped = false;
  static const infra::codec::Record<Stopped>& record() {
    static const infra::codec::Record<Stopped> r{
        "Stopped", {infra::codec::required("stopped", &Stopped::stopped)}};
    return r;
  }
};

}  // namespace

infra::Result<nlohmann::json> OllamaStopCommand::execute(const nlohmann::json&,
                                                         const feature::AppContext& context,
                                                         const CallContext&) const {
  return infra::codec::encode_json(Stopped{feature::llm::stop_ollama_process(context.supervisor.get())});
}

}  // namespace rpc::commands::ollama
