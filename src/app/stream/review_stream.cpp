/*
 * Builds the route that streams a code review by handing each decoded request to the review
 * pipeline.
 */
#include "app/stream/review_stream.h"

#include "feature/review/pipeline.h"
#include "infra/stream/ndjson_stream.h"

namespace app::stream {

infra::http::Route review_execute_route() {
  namespace review = feature::review::pipeline;
  // The producer captures nothing, so unlike a route that needs the context, this one has no
  // shared object to keep alive.
  infra::stream::RequestProducer<review::ReviewStreamRequest> producer =
      [](review::ReviewStreamRequest request, const infra::CallContext& call) {
        return review::stream_review_execute(std::move(request), call);
      };
  return infra::stream::ndjson_stream_route<review::ReviewStreamRequest>(
      "/stream/review/execute", review::kReviewStreamCapacity, std::move(producer),
      [](const infra::AppError& error) { return review::error_line(error); });
}

}  // namespace app::stream
