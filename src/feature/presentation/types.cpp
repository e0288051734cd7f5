/*
 * Ties the members of a slide and of a whole deck to their JSON names, one table per type.
 */
#include "feature/presentation/types.h"

#include "infra/codec/record.h"

namespace feature::presentation {

namespace codec = infra::codec;

const codec::Record<Slide>& Slide::record() {
  // Built on the first call and shared from then on: the language initialises a function-local
  // static once even when threads race here, so the returned reference can be kept.
  static const codec::Record<Slide> r{"Slide",
                                      {codec::required("header", &Slide::header),
                                       codec::required("contentType", &Slide::content_type),
                                       codec::defaulted("content", &Slide::content),
                                       codec::defaulted("speakerNotes", &Slide::speaker_notes)}};
  return r;
}

const codec::Record<PresentationPayload>& PresentationPayload::record() {
  static const codec::Record<PresentationPayload> r{
      "PresentationPayload",
      {codec::required("title", &PresentationPayload::title),
       codec::required("slideCount", &PresentationPayload::slide_count),
       codec::required("slides", &PresentationPayload::slides)}};
  return r;
}

}  // namespace feature::presentation
