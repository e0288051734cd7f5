#pragma once
// The slide deck: a title, the count its author claims, and slides whose layout a content type
// chooses. Read strictly from JSON text (duplicate keys, nulls, wrong types and text after the
// value refused; the array forms accepted), written only as the renderer's payload.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "infra/codec/variants.h"

namespace feature::presentation {

enum class ContentType { Bullets, Quote, CodeBlock, TitleOnly };

inline constexpr infra::codec::VariantTable<ContentType, 4> kContentTypes = {{
    {ContentType::Bullets, "bullets"},
    {ContentType::Quote, "quote"},
    {ContentType::CodeBlock, "code_block"},
    {ContentType::TitleOnly, "title_only"},
}};

struct Slide {
  std::string header;
  ContentType content_type = ContentType::Bullets;
  std::vector<std::string> content;  // bullet items, quotation lines or code lines
  std::string speaker_notes;
  // JSON: header, contentType (required); content, speakerNotes (default empty, never null).
  static const infra::codec::Record<Slide>& record();
};

struct PresentationPayload {
  std::string title;
  std::uint32_t slide_count = 0;  // as claimed; never recounted
  std::vector<Slide> slides;
  // JSON: title, slideCount, slides, all required.
  static const infra::codec::Record<PresentationPayload>& record();
};

}  // namespace feature::presentation

namespace infra::codec {
template <>
struct Codec<feature::presentation::ContentType>
    : VariantCodec<feature::presentation::ContentType, feature::presentation::kContentTypes,
                   "enum ContentType"> {};
}  // namespace infra::codec
