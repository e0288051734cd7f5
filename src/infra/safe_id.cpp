/*
 * Checks ids and rewrites free text for use in file names: the first function only accepts or
 * refuses, the second always gives a usable piece of text.
 */
#include "infra/safe_id.h"

#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"

namespace infra {

Status validate_id_segment(std::string_view kind, std::string_view id) {
  const std::string_view trimmed = codec::trim(id);
  if (trimmed.empty()) return AppError::invalid_params(std::string(kind) + " id is required");
  // The test for ".." anywhere also refuses harmless-looking ids such as "a..b".
  const bool unsafe = trimmed == "." || trimmed == ".." ||
                      trimmed.find_first_of("/\\") != std::string_view::npos ||
                      trimmed.find("..") != std::string_view::npos ||
                      codec::contains_control(trimmed);
  if (unsafe) {
    return AppError::invalid_params("unsafe " + std::string(kind) + " id: " + codec::quoted_value(id));
  }
  return ok_status();
}

std::string sanitize_filename_component(std::string_view text) {
  std::string mapped;
  mapped.reserve(text.size());
  // The loop has no step of its own: decode_utf8 moves p past each character, so a multi-byte one
  // gives a single dash.
  for (const char *p = text.data(), *end = p + text.size(); p < end;) {
    const char32_t c = codec::decode_utf8(p, end);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '-' || c == '_';
    mapped.push_back(keep ? static_cast<char>(c) : '-');
  }
  // "é/Report 1.txt!" maps to "--Report-1.txt-" and is cut to "Report-1.txt"; inner dashes stay.
  const auto first = mapped.find_first_not_of('-');
  if (first == std::string::npos) return "node";
  return mapped.substr(first, mapped.find_last_not_of('-') - first + 1);
}

}  // namespace infra
