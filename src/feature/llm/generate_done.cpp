#include "infra/stream/done_event.h"

#include "infra/stream/ndjson.h"

namespace infra::stream {

const codec::Record<DoneEvent>& DoneEvent::record() {
  static const codec::Record<DoneEvent> r{"DoneEvent",
                                          {codec::required("done", &DoneEvent::done),
                                           codec::optional("manifest", &DoneEvent::manifest),
                                           codec::optional("raw", &DoneEvent::raw),
                                           codec::optional("error", &DoneEvent::error)}};
  return r;
}

DoneEvent DoneEvent::failure(const AppError& error) {
  DoneEvent event;
  event.error = error.display();
  return event;
}

std::string DoneEvent::to_line() const { return record_line(*this); }

}  // namespace infra::stream
