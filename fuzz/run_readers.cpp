// Stored runs, checkpoints and action-log lines, as they are read back from the database and
// the run folder: any text decodes or fails; what decodes encodes and decodes again equal.

#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"

namespace {

template <class T>
void round_trip(std::string_view text, const char* what) {
  auto value = infra::codec::decode_json_text<T>(text);
  if (!value.ok()) return;
  auto again = infra::codec::decode_json_text<T>(infra::codec::encode_json_text(*value));
  if (!again.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, again.error().message().c_str());
    fuzz::fail("an encoded record does not decode");
  }
  // Floats inside free values may not compare equal after a round trip when they are NaN.
  if (!(*again == *value) &&
      !fuzz::same_value(infra::codec::encode_json(*again), infra::codec::encode_json(*value))) {
    fuzz::fail(what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  round_trip<feature::workflow::runs::WorkflowRun>(text, "a run changed in its round trip");
  round_trip<feature::workflow::runs::WorkflowCheckpoint>(text, "a checkpoint changed in its round trip");
  round_trip<feature::workflow::runs::ActionLogEntry>(text, "an action line changed in its round trip");
  return 0;
}
