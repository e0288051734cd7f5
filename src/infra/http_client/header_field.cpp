/*
 * Checks header names and values one byte at a time against fixed ASCII ranges, independent of
 * locale.
 */
#include "infra/http_client/header_field.h"

#include <algorithm>

#include "infra/codec/ascii.h"

namespace infra::http_client {
namespace {

bool is_tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool is_token(std::string_view text) {
  // all_of holds for an empty range, so empty text needs its own test.
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char ch) {
    // Where char is signed, byte 0xC3 would be -61 and fail as below 0x20; unsigned it is 195 and
    // passes.
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool is_framing_header(std::string_view name) {
  return codec::equals_ignoring_case(name, "Content-Length") ||
         codec::equals_ignoring_case(name, "Transfer-Encoding");
}

}  // namespace infra::http_client
