#include "infra/stream/ndjson.h"

namespace infra::stream {
namespace {

template <class Json>
std::string line_of(const Json& value) {
  std::string out = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += '\n';
  return out;
}

}  // namespace

std::string ndjson_line(const nlohmann::json& value) { return line_of(value); }
std::string ndjson_line(const nlohmann::ordered_json& value) { return line_of(value); }

}  // namespace infra::stream
