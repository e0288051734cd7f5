/*
 * Builds the line by hand: the object opens with done, so each present member brings its own
 * leading comma, as in {"done":true,"error":"x"}.
 */
#include "infra/stream/done_event.h"

#include "infra/codec/json_writer.h"

namespace infra::stream {

std::string DoneEvent::to_line() const {
  std::string out = R"({"done":true)";
  if (manifest) {
    out += R"(,"manifest":)";
    codec::append_compact(out, *manifest);
  }
  if (raw) {
    out += R"(,"raw":)";
    codec::append_json_string(out, *raw);
  }
  if (error) {
    out += R"(,"error":)";
    codec::append_json_string(out, *error);
  }
  out += "}\n";
  return out;
}

}  // namespace infra::stream
