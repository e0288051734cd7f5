/*
 * Ties the members of the tool types to the key names used in encoded text, for the generic codec
 * to read and write. Each record() builds its table on the first call, in a function-local static
 * whose initialization is thread-safe, and returns the same object from then on. Renaming a key
 * string changes the format, while renaming a member does not.
 */
#include "feature/tools/definition.h"

#include "infra/codec/record.h"

namespace feature::tools {

namespace codec = infra::codec;

const codec::Record<ToolParamSchema>& ToolParamSchema::record() {
  // Here key and member differ in name, since template is a reserved word in C++.
  static const codec::Record<ToolParamSchema> r{
      "ToolParamSchema",
      {
          codec::required("type", &ToolParamSchema::type),
          codec::defaulted("required", &ToolParamSchema::required),
          codec::optional("template", &ToolParamSchema::template_text),
      }};
  return r;
}

const codec::Record<ToolDefinition>& ToolDefinition::record() {
  static const codec::Record<ToolDefinition> r{
      "ToolDefinition",
      {
          codec::required("id", &ToolDefinition::id),
          codec::required("name", &ToolDefinition::name),
          codec::required("description", &ToolDefinition::description),
          codec::required("command", &ToolDefinition::command),
          codec::required("category", &ToolDefinition::category),
          codec::defaulted("paramsSchema", &ToolDefinition::params_schema),
      }};
  return r;
}

const codec::Record<ToolSummary>& ToolSummary::record() {
  // Carries neither command nor paramsSchema, so a caller that needs them has to fetch the full
  // definition by id.
  static const codec::Record<ToolSummary> r{
      "ToolSummary",
      {
          codec::required("id", &ToolSummary::id),
          codec::required("name", &ToolSummary::name),
          codec::required("description", &ToolSummary::description),
          codec::required("category", &ToolSummary::category),
      }};
  return r;
}

}  // namespace feature::tools
