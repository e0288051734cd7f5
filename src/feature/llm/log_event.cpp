#include "feature/llm/log_event.h"

#include <nlohmann/json.hpp>

#include "infra/stream/ndjson.h"

namespace feature::llm {

infra::Status emit_log(const infra::stream::ChunkSender& sender, std::string_view message) {
  nlohmann::ordered_json event;
  event["log"] = message;
  return sender.send(infra::stream::ndjson_line(event));
}

}  // namespace feature::llm
