/*
 * Cuts the JSON out of the surrounding text and then decodes it, so a caller's payload and a
 * model's reply take the same path and give either a deck or an error.
 */
#include "feature/presentation/parse.h"

#include "feature/content/json_extract.h"
#include "infra/codec/record.h"

namespace feature::presentation {

infra::Result<PresentationPayload> parse_presentation_payload(std::string_view text) {
  CORVANE_ASSIGN_OR_RETURN(std::string json_text, content::extract_json_payload(text));
  infra::Result<PresentationPayload> deck =
      infra::codec::decode_json_text<PresentationPayload>(json_text);
  if (!deck.ok()) {
    return infra::AppError::invalid_params("invalid presentation JSON: " + deck.error().message());
  }
  return deck;
}

}  // namespace feature::presentation
