// The strict JSON reader: any text either fails with a message or gives a document whose every
// node has a span inside the text; what it reads, the writer writes and the reader reads back
// to an equal value. The peer rules agree with it on clean text and never give unclean text.

#include <functional>

#include "fuzz_support.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"

using infra::codec::json;

namespace {

void check_spans(const infra::codec::JsonDocument& doc, const json& node, std::size_t size) {
  const auto* span = doc.span(node);
  fuzz::require(span != nullptr, "a node without a span");
  fuzz::require(span->start <= span->end && span->end < size, "a span outside the text");
  if (node.is_object()) {
    std::size_t occurrences = 0;
    for (const auto& member : doc.members(node)) {
      ++occurrences;
      fuzz::require(member.value != nullptr, "a member without a value");
      check_spans(doc, *member.value, size);
    }
    fuzz::require(occurrences >= node.size(), "fewer members than keys");
  } else if (node.is_array()) {
    for (const auto& element : node) check_spans(doc, element, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  auto doc = infra::codec::read_json(text);
  auto free_value = infra::codec::parse_json(text);
  fuzz::require(doc.ok() == free_value.ok(), "the two readers disagree on validity");
  // A peer's text: what the strict rules take reads the same; what only the lenient ones take
  // writes clean text that the strict rules read back.
  auto lenient = infra::codec::parse_json(text, infra::codec::TextRules::peer);
  if (free_value.ok()) {
    fuzz::require(lenient.ok() && fuzz::same_value(*lenient, *free_value), "the peer rules changed a clean value");
  } else if (lenient.ok()) {
    auto clean = infra::codec::parse_json(infra::codec::to_compact(*lenient));
    fuzz::require(clean.ok() && fuzz::same_value(*clean, *lenient), "the peer rules gave unclean text");
  }
  if (!doc.ok()) {
    fuzz::require(!doc.error().message().empty(), "a failure without a message");
    return 0;
  }
  check_spans(*doc, doc->root(), size);
  fuzz::require(fuzz::same_value(doc->root(), *free_value), "the two readers disagree on the value");

  std::string written = infra::codec::to_compact(doc->root());
  auto again = infra::codec::parse_json(written);
  fuzz::require(again.ok(), "the writer's text does not read back");
  fuzz::require(fuzz::same_value(*again, doc->root()), "the round trip changed the value");
  return 0;
}
