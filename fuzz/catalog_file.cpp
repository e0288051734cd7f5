// The YAML files of the agent, workflow, API target and tool catalogs, as the stores read them
// from a user's folders: the first byte picks the kind, the rest is the file. Any file decodes
// or fails; a definition that publishing writes back reads again to the same definition.

#include "feature/agent/definition.h"
#include "feature/api_target/definition.h"
#include "feature/tools/definition.h"
#include "feature/workflow/definition/definition.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"

namespace codec = infra::codec;

namespace {

template <class T>
void decode_only(std::string_view text) {
  auto value = codec::decode_yaml<T>(text);
  if (!value.ok()) fuzz::require(value.error().kind() == infra::ErrorKind::InvalidParams, "a refusal of another kind");
}

// Publishing writes encode_yaml; the next listing reads that file.
template <class T>
void round_trip(std::string_view text) {
  auto value = codec::decode_yaml<T>(text);
  if (!value.ok()) {
    fuzz::require(value.error().kind() == infra::ErrorKind::InvalidParams, "a refusal of another kind");
    return;
  }
  std::string written = codec::encode_yaml(*value);
  auto again = codec::decode_yaml<T>(written);
  if (!again.ok()) {
    std::fprintf(stderr, "written:\n%s\nerror: %s\n", written.c_str(), again.error().message().c_str());
    fuzz::fail("a written definition does not read back");
  }
  if (!fuzz::same_value(codec::encode_json(*again), codec::encode_json(*value))) {
    std::fprintf(stderr, "written:\n%s\n", written.c_str());
    fuzz::fail("a written definition reads as another definition");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: round_trip<feature::agent::AgentDefinition>(text); break;
    case 1: round_trip<feature::workflow::definition::WorkflowDefinition>(text); break;
    case 2: round_trip<feature::api_target::ApiTargetDefinition>(text); break;
    case 3: decode_only<feature::tools::ToolDefinition>(text); break;
    default: decode_only<feature::api_target::LegacyApiTargetsFile>(text); break;
  }
  return 0;
}
