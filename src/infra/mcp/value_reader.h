#pragma once
// A JSON text read into a Value for the MCP wire. What Value::parse builds, but each string
// (a tool's answer may be one string of many megabytes) is moved out of the parser's buffer
// into the tree instead of copied, and nesting deeper than a limit is refused.

#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/result.h"

namespace infra::mcp {

// The value of `text`, strict JSON; later of two equal keys wins, in the place of the first.
// Fails with the parser's message ("parse error at line 1, column 5: ...", "number overflow
// parsing '1e400'") or "recursion limit exceeded" when a value stands inside more than
// `max_depth` arrays and objects. The tree is the wire's value type (jsonrpc::Value).
Result<nlohmann::ordered_json> parse_value(std::string_view text, int max_depth);

}  // namespace infra::mcp
