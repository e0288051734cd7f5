#include "app/stream/review_stream.h"

#include "feature/review/pipeline.h"
#include "infra/stream/ndjson_stream.h"

namespace infra::stream {

http::Route review_execute_route() {
  namespace review = feature::review::pipeline;
  RequestProducer<review::ReviewStreamRequest> producer =
      [](review::ReviewStreamRequest request, const AppContext&, const CallContext& call) {
        return review::stream_review_execute(std::move(request), call);
      };
  return ndjson_stream_route<review::ReviewStreamRequest>(
      "/stream/review/execute", review::kReviewStreamCapacity, std::move(producer),
      [](const AppError& error) { return review::error_line(error); });
}

}  // namespace infra::stream
