#pragma once
// Finds the JSON text inside a caller's payload or a model's reply: a text that is an object
// already, or the content of a Markdown code fence around it. Cuts text only; the caller's
// reader judges what comes out.

#include <string>
#include <string_view>

#include "infra/result.h"

namespace feature::content {

inline constexpr std::string_view kPayloadEmpty = "payload is empty";
inline constexpr std::string_view kPayloadNotJson = "payload is not valid JSON";
inline constexpr std::string_view kUnclosedFence = "unclosed JSON code fence";
inline constexpr std::string_view kEmptyFence = "JSON code fence is empty";

// The trimmed text when it begins with "{" (whatever follows stays). Otherwise the content from
// the line after the first fence (three backticks) up to the last fence after it, trimmed. Every
// failure is InvalidParams with one of the four texts above. Two searches, no rescanning: linear
// in the text's length.
infra::Result<std::string> extract_json_payload(std::string_view text);

}  // namespace feature::content
