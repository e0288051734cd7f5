// A model's reply as the content commands and the workflow steps read it: a slide deck or an
// infographic cut out of the reply, a generate stream's manifest, and the artifact line of a
// step's output. Any reply reads or fails as a parameter fault with one of the known texts;
// what reads writes out and reads again equal.

#include <array>

#include "feature/content/json_extract.h"
#include "feature/infographic/types.h"
#include "feature/llm/generate.h"
#include "feature/presentation/parse.h"
#include "feature/workflow/runs/artifacts.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"

namespace content = feature::content;

namespace {

void require_payload_failure(const infra::AppError& error, std::string_view prefix) {
  static constexpr std::array<std::string_view, 4> kCutFailures = {
      content::kPayloadEmpty, content::kPayloadNotJson, content::kUnclosedFence, content::kEmptyFence};
  const std::string& message = error.message();
  bool known = message.rfind(prefix, 0) == 0;
  for (std::string_view cut : kCutFailures) known = known || message == cut;
  if (error.kind() != infra::ErrorKind::InvalidParams || !known) {
    std::fprintf(stderr, "error: %s\n", message.c_str());
    fuzz::fail("a reply refused with another kind or text");
  }
}

// What the reader took, written as the payload a caller hands in, reads again to the same value.
template <class T, class Parse>
void check_payload(std::string_view reply, Parse parse, std::string_view prefix) {
  auto value = parse(reply);
  if (!value.ok()) {
    require_payload_failure(value.error(), prefix);
    return;
  }
  std::string written = infra::codec::encode_json_text(*value);
  auto again = parse(written);
  if (!again.ok()) {
    std::fprintf(stderr, "written: %s\nerror: %s\n", written.c_str(), again.error().message().c_str());
    fuzz::fail("a written payload does not read back");
  }
  if (!fuzz::same_value(infra::codec::encode_json(*again), infra::codec::encode_json(*value))) {
    fuzz::fail("a written payload reads as another value");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reply = fuzz::as_text(data, size);
  check_payload<feature::presentation::PresentationPayload>(
      reply, feature::presentation::parse_presentation_payload, "invalid presentation JSON: ");
  check_payload<feature::infographic::InfographicPayload>(
      reply, feature::infographic::parse_infographic_payload, "invalid infographic JSON: ");

  if (auto manifest = feature::llm::extract_manifest_json(reply)) {
    auto again = feature::llm::extract_manifest_json(manifest->dump());
    fuzz::require(again && fuzz::same_value(*again, *manifest), "a manifest does not read back");
  }

  if (auto path = feature::workflow::runs::extract_artifact_path(reply)) {
    fuzz::require(!path->empty() && path->find('\n') == std::string_view::npos, "an artifact path that is blank or runs over its line");
    fuzz::require(path->data() >= reply.data() && path->data() + path->size() <= reply.data() + reply.size(),
                  "an artifact path outside the reply");
    std::string attached = feature::workflow::runs::attach_markdown_artifact_comment(*path, reply);
    auto again = feature::workflow::runs::extract_artifact_path(attached);
    fuzz::require(again && *again == *path, "an attached artifact line reads as another path");
  }
  return 0;
}
