#pragma once
// Reading a slide deck from a caller's payload or a model's reply.

#include <string_view>

#include "feature/presentation/types.h"
#include "infra/result.h"

namespace feature::presentation {

// The JSON cut out by extract_json_payload (its errors unchanged), read strictly as a deck;
// a reading fault is InvalidParams "invalid presentation JSON: " and the reader's message.
infra::Result<PresentationPayload> parse_presentation_payload(std::string_view text);

}  // namespace feature::presentation
