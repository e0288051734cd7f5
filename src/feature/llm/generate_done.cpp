/*
 * Turns the outcome of a generation into the stream's closing JSON line. The record fixes the keys
 * and their order for record_line, and a failure event takes the same path with only done and the
 * error text set.
 */
#include "feature/llm/generate_done.h"

#include "infra/stream/ndjson.h"

namespace feature::llm {

namespace codec = infra::codec;

const codec::Record<GenerateDoneEvent>& GenerateDoneEvent::record() {
  using E = GenerateDoneEvent;
  static const codec::Record<E> r{"GenerateDoneEvent",
                                  {codec::required("done", &E::done),
                                   codec::optional("manifest", &E::manifest),
                                   codec::optional("raw", &E::raw),
                                   codec::optional("error", &E::error)}};
  return r;
}

GenerateDoneEvent GenerateDoneEvent::failure(const infra::AppError& error) {
  GenerateDoneEvent event;
  event.error = error.display();
  return event;
}

std::string GenerateDoneEvent::to_line() const { return infra::stream::record_line(*this); }

}  // namespace feature::llm
