// A 50-slide deck of about 1.5 MB, fenced as a model would reply, through extraction, strict
// reading, validation and Marp, beside a bare nlohmann::json::parse of the same JSON text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "feature/content/json_extract.h"
#include "feature/presentation/marp.h"
#include "feature/presentation/parse.h"
#include "feature/presentation/validate.h"

namespace {

// Used both to build the deck and as the slide count handed to the validation, so the two agree.
constexpr int kSlides = 50;

// The lambda runs once, on the first call, and the text is then shared. dump(2) indents it, so
// parsers also have to skip white space.
const std::string& deck_json() {
  static const std::string text = [] {
    nlohmann::json slides = nlohmann::json::array();
    const char* types[] = {"bullets", "quote", "code_block", "title_only"};
    for (int i = 0; i < kSlides; ++i) {
      nlohmann::json content = nlohmann::json::array();
      // About 30 KB per slide: 300 items of 100 characters, some of them not ASCII.
      for (int j = 0; j < 300; ++j) {
        content.push_back("item " + std::to_string(j) + " \u00e9l\u00e8ve " + std::string(84, 'x'));
      }
      // The types repeat every four slides: slide 5 is a "quote".
      slides.push_back({{"header", "Slide " + std::to_string(i)},
                        {"contentType", types[i % 4]},
                        {"content", std::move(content)},
                        {"speakerNotes", std::string(200, 'n')}});
    }
    return nlohmann::json{{"title", "Big deck"}, {"slideCount", kSlides}, {"slides", slides}}.dump(2);
  }();
  return text;
}

// Prose stands before and after the fence, so the extraction has to find both ends of the JSON and
// cannot take the reply whole.
const std::string& model_reply() {
  static const std::string text = "Here is the deck:\n```json\n" + deck_json() + "\n```\nEnjoy!";
  return text;
}

// Each step works on the result of the one before, and an error in parsing or validation ends the
// benchmark before a rate is set.
void BM_DeckPipeline(benchmark::State& state) {
  for (auto _ : state) {
    auto deck = feature::presentation::parse_presentation_payload(model_reply());
    if (!deck.ok()) {
      state.SkipWithError(deck.error().message().c_str());
      return;
    }
    // Only success is checked; the warnings themselves are not used further.
    auto warnings = feature::presentation::validate_presentation(*deck, kSlides);
    if (!warnings.ok()) {
      state.SkipWithError(warnings.error().message().c_str());
      return;
    }
    std::string markdown = feature::presentation::format_marp_markdown(*deck);
    benchmark::DoNotOptimize(markdown);
  }
  // Counts the reply's bytes. The prose and fence add only a few dozen to the deck's, so the rate
  // can be set beside BM_BareJsonParse.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(model_reply().size()));
}
BENCHMARK(BM_DeckPipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(deck_json());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(deck_json().size()));
}
BENCHMARK(BM_BareJsonParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times the first step of the pipeline alone, to tell its share from that of reading, validating
// and formatting.
void BM_ExtractOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto text = feature::content::extract_json_payload(model_reply());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(model_reply().size()));
}
BENCHMARK(BM_ExtractOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
