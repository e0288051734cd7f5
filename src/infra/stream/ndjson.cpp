/*
 * Turns a JSON value into one compact line; the template takes either JSON type directly, so an
 * ordered value keeps its member order.
 */
#include "infra/stream/ndjson.h"

#include "infra/codec/json_writer.h"

namespace infra::stream {
namespace {

template <class Json>
std::string line_of(const Json& value) {
  std::string out;
  codec::append_compact(out, value);
  out += '\n';
  return out;
}

}  // namespace

std::string ndjson_line(const nlohmann::json& value) { return line_of(value); }
std::string ndjson_line(const nlohmann::ordered_json& value) { return line_of(value); }

}  // namespace infra::stream
