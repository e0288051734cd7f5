/*
 * Builds the route that streams a model generation, joining the producer, the channel capacity and
 * the closing error line into one NDJSON route.
 */
#include "app/stream/generate_stream.h"

#include "feature/llm/generate.h"
#include "feature/llm/generate_done.h"
#include "feature/workflow/runs/live_runs.h"
#include "infra/stream/ndjson_stream.h"

namespace app::stream {

infra::http::Route ollama_generate_route(std::shared_ptr<const feature::AppContext> app) {
  // The cancel watch is taken inside the producer, once per request; one taken while the route is
  // built would also report cancels made before the request arrived.
  infra::stream::RequestProducer<feature::llm::GenerateRequest> producer =
      [app = std::move(app)](feature::llm::GenerateRequest request, const infra::CallContext& call) {
        // Only a cancel made from here on ends this stream.
        const feature::workflow::runs::CancelWatch cancel = app->live_runs().watch_cancel();
        // The predicate carries its own copy of the watch.
        return feature::llm::stream_ollama_generate(std::move(request), *app, call,
                                                    [cancel] { return cancel.fired(); });
      };
  return infra::stream::ndjson_stream_route<feature::llm::GenerateRequest>(
      "/stream/ollama/generate", feature::llm::kGenerateStreamCapacity, std::move(producer),
      [](const infra::AppError& error) { return feature::llm::GenerateDoneEvent::failure(error).to_line(); });
}

}  // namespace app::stream
