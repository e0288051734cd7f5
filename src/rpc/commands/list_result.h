#pragma once
// The result of a catalog list command: {key: items}, or, when the request gives a limit or a
// cursor, one page of them and "nextCursor" (text, or null after the last page).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/record.h"
#include "infra/util/paginate.h"

namespace rpc::commands {

template <class T>
nlohmann::json list_result(std::string_view key, std::vector<T> items,
                           std::optional<std::uint64_t> limit,
                           const std::optional<std::string>& cursor) {
  nlohmann::json result = nlohmann::json::object();
  if (!limit && !cursor) {
    result[std::string(key)] = infra::codec::encode_json(items);
    return result;
  }
  auto page = infra::util::paginate(std::move(items), limit, cursor);
  result[std::string(key)] = infra::codec::encode_json(page.items);
  result["nextCursor"] = infra::codec::encode_json(page.next_cursor);
  return result;
}

// A request's text as an optional path; a present empty text is a present empty path.
inline std::optional<std::filesystem::path> optional_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

}  // namespace rpc::commands
