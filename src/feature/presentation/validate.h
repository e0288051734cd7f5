#pragma once
// The rules a slide deck meets before anything is produced from it.

#include <cstdint>
#include <string>
#include <vector>

#include "feature/presentation/types.h"
#include "infra/result.h"

namespace feature::presentation {

inline constexpr std::uint32_t kMaxSlides = 50;

// In order, the first broken rule failing with InvalidParams: the expected count from 1 to 50;
// as many slides as expected; a non-blank title; then per slide from 0 a non-blank header and,
// for a code block, no item holding three backticks. A claimed slide count that differs from
// the slides is the one possible warning.
infra::Result<std::vector<std::string>> validate_presentation(const PresentationPayload& payload,
                                                              std::uint32_t expected_slide_count);

}  // namespace feature::presentation
