#pragma once
// One NDJSON line: compact JSON text and a line feed. Text that is not valid UTF-8 is
// written with replacement characters; writing never throws.

#include <string>

#include <nlohmann/json.hpp>

#include "infra/codec/record.h"

namespace infra::stream {

std::string ndjson_line(const nlohmann::json& value);
std::string ndjson_line(const nlohmann::ordered_json& value);

// The line of a record, the bytes of ndjson_line(encode_ordered(value)), written from the
// record itself: a long text in it is copied once, into the line, not into a tree first.
template <class T>
std::string record_line(const T& value) {
  std::string line;
  codec::append_value_text(line, value);
  line += '\n';
  return line;
}

}  // namespace infra::stream
