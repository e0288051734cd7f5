// The JSON cut out of a caller's payload or a model's reply: any text gives a piece of itself
// or one of the fixed failures, in time linear in its length.

#include "feature/content/json_extract.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto payload = feature::content::extract_json_payload(text);
  if (payload.ok()) {
    fuzz::require(payload->size() <= text.size(), "the payload is longer than the text");
    fuzz::require(text.find(*payload) != std::string_view::npos, "the payload is not cut from the text");
  }
  return 0;
}
