/*
 * Checks a decoded deck against the number of slides the caller asked for, stopping at the first
 * broken rule. Broken rules come back as errors, while a wrong claimed count only adds a warning
 * to the list returned on success.
 */
#include "feature/presentation/validate.h"

#include "infra/codec/unicode.h"

namespace feature::presentation {
namespace {

using infra::AppError;

bool blank(const std::string& text) { return infra::codec::trim(text).empty(); }

}  // namespace

infra::Result<std::vector<std::string>> validate_presentation(const PresentationPayload& payload,
                                                              std::uint32_t expected_slide_count) {
  if (expected_slide_count < 1 || expected_slide_count > kMaxSlides) {
    return AppError::invalid_params("expected_slide_count must be 1-" + std::to_string(kMaxSlides));
  }
  const std::size_t slides = payload.slides.size();
  // Compares the real array length, not the deck's own claim: with 5 expected and 4 slides present
  // this fails even if slide_count says 5.
  if (slides != expected_slide_count) {
    return AppError::invalid_params("expected " + std::to_string(expected_slide_count) +
                                    " slides, got " + std::to_string(slides));
  }
  if (blank(payload.title)) return AppError::invalid_params("title is required");
  std::vector<std::string> warnings;
  if (payload.slide_count != slides) {
    warnings.push_back("slide_count field (" + std::to_string(payload.slide_count) +
                       ") does not match slides array length (" + std::to_string(slides) + ")");
  }
  for (std::size_t i = 0; i < slides; ++i) {
    const Slide& slide = payload.slides[i];
    const std::string prefix = "slide " + std::to_string(i) + ": ";
    if (blank(slide.header)) return AppError::invalid_params(prefix + "header is required");
    if (slide.content_type != ContentType::CodeBlock) continue;
    for (const std::string& item : slide.content) {
      // Matches anywhere in an item, not only at the start of a line, and a run of four backticks
      // matches too.
      if (item.find("```") != std::string::npos) {
        return AppError::invalid_params(prefix + "code_block content must not contain fence delimiters");
      }
    }
  }
  return warnings;
}

}  // namespace feature::presentation
