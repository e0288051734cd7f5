/*
 * Collects one server's credentials into a SecretMask and rewrites a message in place with it.
 * apply_mask picks the parts of each message kind that hold free values, and apply_in walks those
 * down to their strings.
 */
#include "infra/mcp/secret_mask.h"

#include <type_traits>
#include <variant>

namespace infra::mcp {
namespace {

void apply_in(const SecretMask& mask, jsonrpc::Value& value) {
  if (value.is_string()) {
    // A text without a credential stays as it is: a large answer is not copied for nothing.
    const std::string& text = value.get_ref<const std::string&>();
    if (mask.appears_in(text)) value = mask.apply(text);
  } else if (value.is_structured()) {
    // Visits array elements and object member values alike; a message that was read nests at most
    // kMaxDepth deep, which bounds the recursion.
    for (auto& item : value) apply_in(mask, item);
  }
}

}  // namespace

SecretMask server_mask(const McpServerDefinition& definition) {
  SecretMask mask;
  for (const auto& [name, value] : definition.headers) mask.add_header(name, value);
  if (definition.url) mask.add_url(*definition.url);
  return mask;
}

void apply_mask(const SecretMask& mask, jsonrpc::Message& message) {
  // Without credentials the message is not walked at all.
  if (mask.empty()) return;
  auto in = [&mask](std::optional<jsonrpc::Value>& value) {
    if (value) apply_in(mask, *value);
  };
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, jsonrpc::Request>) {
          apply_in(mask, m.id);
          in(m.params);
        } else if constexpr (std::is_same_v<M, jsonrpc::Notification>) {
          in(m.params);
        } else if constexpr (std::is_same_v<M, jsonrpc::Result>) {
          apply_in(mask, m.id);
          apply_in(mask, m.result);
        } else {
          // What is left is an Error, whose message is a plain string and so is masked directly.
          apply_in(mask, m.id);
          m.error.message = mask.apply(m.error.message);
          in(m.error.data);
        }
      },
      message);
}

}  // namespace infra::mcp
