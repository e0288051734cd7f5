#pragma once
// YAML written by an emitter of our own, in block style: [] and {} for empty containers,
// sequences under a key at the key's indentation, texts plain unless they could read as
// something else (then quoted), multi-line texts as literal blocks, floats in their shortest
// round-trip form with ".0", and .inf, -.inf and .nan. What the writer writes, the reader
// (yaml_reader.h) reads back equal.

#include <string>

#include <nlohmann/json.hpp>

namespace infra::codec {

// YAML text of a value (a record's ordered value keeps its declaration order). Ends with a
// line feed. Never fails; invalid UTF-8 in texts is written as U+FFFD.
std::string to_yaml(const nlohmann::ordered_json& value);
std::string to_yaml(const nlohmann::json& value);

}  // namespace infra::codec
