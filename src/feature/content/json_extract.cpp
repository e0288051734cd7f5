/*
 * Narrows a text to its JSON part by trimming views of it and copying only the final piece. A
 * leading brace settles the matter at once; otherwise the outermost pair of code fences marks the
 * content.
 */
#include "feature/content/json_extract.h"

#include "infra/codec/unicode.h"

namespace feature::content {
namespace {

constexpr std::string_view kFence = "```";

}  // namespace

infra::Result<std::string> extract_json_payload(std::string_view text) {
  std::string_view trimmed = infra::codec::trim(text);
  if (trimmed.empty()) return infra::AppError::invalid_params(std::string(kPayloadEmpty));
  if (trimmed.front() == '{') return std::string(trimmed);

  const std::size_t open = trimmed.find(kFence);
  if (open == std::string_view::npos) {
    return infra::AppError::invalid_params(std::string(kPayloadNotJson));
  }
  std::string_view rest = trimmed.substr(open + kFence.size());
  // The rest of the fence's line is its language tag, whatever it says.
  const std::size_t line_end = rest.find('\n');
  // The newline itself stays and is skipped below with any blank lines. Without a newline nothing
  // is dropped, so "```{}```" still yields "{}".
  if (line_end != std::string_view::npos) rest.remove_prefix(line_end);
  const std::size_t content = rest.find_first_not_of('\n');
  rest.remove_prefix(content == std::string_view::npos ? rest.size() : content);

  // Searching from the end keeps fences inside the JSON's own strings. The opening fence is
  // already cut off, so it cannot be taken for the closing one.
  const std::size_t close = rest.rfind(kFence);
  if (close == std::string_view::npos) {
    return infra::AppError::invalid_params(std::string(kUnclosedFence));
  }
  std::string_view inner = infra::codec::trim(rest.substr(0, close));
  if (inner.empty()) return infra::AppError::invalid_params(std::string(kEmptyFence));
  return std::string(inner);
}

}  // namespace feature::content
