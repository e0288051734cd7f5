#pragma once
// The record decoder's input over a read YAML document (yaml_reader.h): each handle is a
// YamlNode, a plain scalar's value resolved again from its text when asked for.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/codec/input.h"
#include "infra/result.h"

namespace infra::codec {

// The record decoder's view of a YAML document: no array form for records, messages with the
// field path in front and the position behind.
class YamlInput final : public Input {
 public:
  Kind kind(Handle n) const override;
  bool boolean(Handle n) const override;
  std::uint64_t unsigned_value(Handle n) const override;
  std::int64_t signed_value(Handle n) const override;
  double float_value(Handle n) const override;
  std::string_view string_value(Handle n) const override;
  std::optional<std::string_view> text(Handle n) const override;
  bool empty_plain(Handle n) const override;
  std::size_t size(Handle n) const override;
  Handle element(Handle n, std::size_t i) const override;
  Status for_each_member(Handle n, FunctionRef<Status(const MemberRef&)> fn) const override;
  Result<nlohmann::json> to_json(Handle n) const override;
  bool allows_positional() const override { return false; }
  bool prefixes_path() const override { return true; }
  std::uint64_t value_pos(Handle n) const override;
  std::uint64_t start_pos(Handle n) const override { return value_pos(n); }
  std::uint64_t end_pos(Handle n) const override { return value_pos(n); }
  std::string locate(std::uint64_t pos) const override;
};

}  // namespace infra::codec
