#include "infra/auth.h"

namespace infra {

bool authorize(std::optional<std::string_view> expected, std::optional<std::string_view> provided) {
  // An empty secret is no secret: it would admit every request with an empty header.
  if (!expected || expected->empty() || !provided) return false;
  if (expected->size() != provided->size()) return false;
  // Accumulate every difference so the loop never ends early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < expected->size(); ++i) {
    diff = diff | static_cast<unsigned char>((*expected)[i] ^ (*provided)[i]);
  }
  return diff == 0;
}

std::optional<std::string_view> token_from_header(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return value;
}

bool can_arrive_as_token(std::string_view secret) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (!secret.empty() && (blank(secret.front()) || blank(secret.back()))) return false;
  return token_from_header(secret).has_value();
}

}  // namespace infra
