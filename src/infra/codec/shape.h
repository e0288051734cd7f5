#pragma once
// What a reader must build of a text to decode a record from it, derived from the record
// declarations: the YAML reader (yaml_reader.h) and the JSON reader of large texts
// (json_reader.h, JsonReadOptions) take it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace infra::codec {

// What a reader must build of a document to decode it, derived from the record declarations
// (codec::yaml_shape in record.h): of a mapping read as a record only the record's keys are
// built, every other key's value is parsed (its syntax still counts) but never built; a
// sequence or a map hands its element's shape to each value. No shape (null) builds everything.
struct YamlShape {
  using Fn = const YamlShape* (*)();  // null: build everything below
  enum class Form : std::uint8_t { record, sequence, map };
  Form form = Form::record;
  std::vector<std::pair<std::string, Fn>> keys;  // a record's keys (aliases among them)
  Fn element = nullptr;                          // a sequence's or map's values

  // A record key's entry, or null when the record does not read it.
  const std::pair<std::string, Fn>* find(std::string_view key) const {
    for (const auto& entry : keys) {
      if (entry.first == key) return &entry;
    }
    return nullptr;
  }
};

}  // namespace infra::codec
