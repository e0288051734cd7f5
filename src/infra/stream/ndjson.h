#pragma once
// One NDJSON line: compact JSON text and a line feed. Text that is not valid UTF-8 is
// written with replacement characters; writing never throws.

#include <string>

#include <nlohmann/json.hpp>

namespace infra::stream {

std::string ndjson_line(const nlohmann::json& value);
std::string ndjson_line(const nlohmann::ordered_json& value);

}  // namespace infra::stream
