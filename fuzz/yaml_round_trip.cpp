// The YAML reader and our emitter: whatever the reader takes, the emitter writes and the
// reader reads back to an equal value; record decoding from YAML never crashes.

#include "feature/workflow/definition/definition.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"
#include "infra/codec/yaml_reader.h"
#include "infra/codec/yaml_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  (void)infra::codec::decode_yaml<feature::workflow::definition::WorkflowDefinition>(text);
  auto value = infra::codec::parse_yaml(text);
  if (!value.ok()) return 0;
  std::string written = infra::codec::to_yaml(*value);
  auto again = infra::codec::parse_yaml(written);
  if (!again.ok()) {
    std::fprintf(stderr, "emitted:\n%s\nerror: %s\n", written.c_str(),
                 again.error().message().c_str());
    fuzz::fail("the emitter's text does not read back");
  }
  if (!fuzz::same_value(*again, *value)) {
    std::fprintf(stderr, "emitted:\n%s\n", written.c_str());
    fuzz::fail("the round trip changed the value");
  }
  return 0;
}
