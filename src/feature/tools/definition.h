#pragma once
// Tool definitions: one of the system's own commands described as a workflow step. Read only.

#include <map>
#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"

namespace feature::tools {

struct ToolParamSchema {
  std::string type;                     // free text, never interpreted
  bool required = false;                // decoded, never tested
  std::optional<std::string> template_text;  // key "template": the value a step fills in
  static const infra::codec::Record<ToolParamSchema>& record();
  bool operator==(const ToolParamSchema&) const = default;
};

struct ToolDefinition {
  std::string id;
  std::string name;
  std::string description;
  std::string command;   // the JSON-RPC method a tool step dispatches
  std::string category;
  std::map<std::string, ToolParamSchema> params_schema;  // absent reads as empty
  static const infra::codec::Record<ToolDefinition>& record();
  bool operator==(const ToolDefinition&) const = default;
};

// One item of the tool list: written only.
struct ToolSummary {
  std::string id;
  std::string name;
  std::string description;
  std::string category;
  static const infra::codec::Record<ToolSummary>& record();
  bool operator==(const ToolSummary&) const = default;
};

}  // namespace feature::tools
