#include "app/stream/generate_stream.h"

#include "feature/llm/generate.h"
#include "infra/stream/done_event.h"
#include "infra/stream/ndjson_stream.h"

namespace infra::stream {

http::Route ollama_generate_route() {
  RequestProducer<feature::llm::GenerateRequest> producer =
      [](feature::llm::GenerateRequest request, const AppContext& context,
         const CallContext& call) {
        return feature::llm::stream_ollama_generate(std::move(request), context, call);
      };
  return ndjson_stream_route<feature::llm::GenerateRequest>(
      "/stream/ollama/generate", feature::llm::kGenerateStreamCapacity, std::move(producer),
      [](const AppError& error) { return DoneEvent::failure(error).to_line(); });
}

}  // namespace infra::stream
