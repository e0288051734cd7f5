/*
 * Follows a slide deck from model text to Markdown: parsing the payload, validating it against the
 * requested slide count, rendering it for Marp, and building the prompts that ask for a draft. The
 * parser, validator and renderer share PresentationPayload, but each is tested on its own input.
 * The parser and validator tests compare exact error text, so a change of wording or of check
 * order shows up here.
 */
#include <gtest/gtest.h>

#include "feature/presentation/draft.h"
#include "feature/presentation/marp.h"
#include "feature/presentation/parse.h"
#include "feature/presentation/validate.h"
#include "infra/codec/unicode.h"

namespace feature::presentation {
namespace {

// Flattens a parse result into one string so that good and bad cases fit the same table. Content
// is reduced to its item count: a code_block slide H with two lines and the note n becomes
// "H:code_block:2:n".
std::string outcome(const infra::Result<PresentationPayload>& r) {
  if (!r.ok()) return r.error().message();
  std::string out = r->title + "|" + std::to_string(r->slide_count);
  for (const Slide& s : r->slides) {
    out += "|" + s.header + ":" + std::string(infra::codec::variant_name(kContentTypes, s.content_type)) +
           ":" + std::to_string(s.content.size()) + ":" + s.speaker_notes;
  }
  return out;
}

// Objects and positional arrays are both accepted, with or without a Markdown fence. Unknown keys
// are ignored, but a repeated key, a wrong type or trailing text is an error. Content and speaker
// notes may be left out, yet an explicit null is refused for either.
TEST(DeckReadingTest, StrictReading) {
  const std::string slide = R"({"header":"H","contentType":"quote"})";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const Case cases[] = {
      {R"({"title":"T","slideCount":1,"slides":[)" + slide + "]}", "T|1|H:quote:0:"},
      {R"({"title":"T","slideCount":1,"extra":[1],"slides":[{"header":"H","contentType":"code_block","content":["a","b"],"speakerNotes":"n","x":null}]})",
       "T|1|H:code_block:2:n"},
      {"```json\n" R"(["T", 2, [["H", "bullets"], ["I", "title_only", ["x"]], ["J", "quote", [], "n"]]])" "\n```",
       "T|2|H:bullets:0:|I:title_only:1:|J:quote:0:n"},
      {"```json\n" R"({"title":"T","slideCount":0,"slides":[]})" "\n```", "T|0"},
      {R"({"title":"T","title":"U","slideCount":0,"slides":[]})",
       "invalid presentation JSON: duplicate field `title` at line 1 column 20"},
      {R"({"title":"T","slideCount":"1","slides":[]})",
       "invalid presentation JSON: invalid type: string \"1\", expected u32 at line 1 column 29"},
      {R"({"title":"T","slideCount":1.5,"slides":[]})",
       "invalid presentation JSON: invalid type: floating point `1.5`, expected u32 at line 1 column 29"},
      {R"({"title":"T","slideCount":-1,"slides":[]})",
       "invalid presentation JSON: invalid value: integer `-1`, expected u32 at line 1 column 28"},
      {R"({"title":"T","slideCount":0,"slides":[{"header":"H","contentType":"Bullets"}]})",
       "invalid presentation JSON: unknown variant `Bullets`, expected one of `bullets`, `quote`, "
       "`code_block`, `title_only` at line 1 column 75"},
      {R"({"title":"T","slideCount":0,"slides":[{"header":"H","contentType":"quote","content":null}]})",
       "invalid presentation JSON: invalid type: null, expected a sequence at line 1 column 88"},
      {R"({"title":"T","slideCount":0,"slides":[{"header":"H","contentType":"quote","speakerNotes":null}]})",
       "invalid presentation JSON: invalid type: null, expected a string at line 1 column 93"},
      {R"({"title":"T","slides":[]})", "invalid presentation JSON: missing field `slideCount` at line 1 column 25"},
      {R"({"title":"T","slideCount":0,"slides":[]} Hope this helps!)",
       "invalid presentation JSON: trailing characters at line 1 column 42"},
      {"```\n[\"T\", 0]\n```", "invalid presentation JSON: invalid length 2, expected struct PresentationPayload with 3 elements at line 1 column 8"},
      {R"({"title":"T","slideCount":0,"slides":[["H"]]})",
       "invalid presentation JSON: invalid length 1, expected struct Slide with 4 elements at line 1 column 43"},
      {"no deck here", "payload is not valid JSON"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_presentation_payload(c.text)), c.outcome) << c.text;
}

// Builds a deck whose slide_count agrees with its slides array and whose headers are S0, S1 and so
// on, so a case breaks only the rule it changes on purpose.
PresentationPayload deck(std::uint32_t slides, std::string title = "Deck") {
  PresentationPayload p{std::move(title), slides, {}};
  for (std::uint32_t i = 0; i < slides; ++i) p.slides.push_back({"S" + std::to_string(i), ContentType::Bullets, {}, ""});
  return p;
}

TEST(DeckValidationTest, RulesInOrder) {
  // Both helpers take the deck by value and return the changed copy, which lets them be nested to
  // break two rules at once.
  auto blank_header = [](PresentationPayload p, std::size_t i) {
    p.slides[i].header = "  ";
    return p;
  };
  // The delimiter sits in the middle of the second content item, so the check has to look at every
  // item and beyond the start of the line.
  auto fenced = [](PresentationPayload p, std::size_t i, ContentType type) {
    p.slides[i].content_type = type;
    p.slides[i].content = {"ok", "before ``` after"};
    return p;
  };
  // The array length still matches the expected 5, so only the field's own mismatch can be
  // reported.
  PresentationPayload miscounted = deck(5);
  miscounted.slide_count = 7;
  struct Case {
    PresentationPayload payload;
    std::uint32_t expected;
    std::string outcome;  // the error, or the warnings joined by "|"
  };
  // Where a deck breaks two rules, the outcome shows which is checked first: the title before any
  // header, the lowest slide index first, and the header before the fence check. The expected
  // count must be 1-50 even when the deck matches it, as with 0 and 51. Fence delimiters are
  // refused in code_block slides but allowed in bullets.
  const Case cases[] = {
      {deck(0), 0, "expected_slide_count must be 1-50"},
      {deck(51), 51, "expected_slide_count must be 1-50"},
      {deck(1), 1, ""},
      {deck(50), 50, ""},
      {deck(5), 6, "expected 6 slides, got 5"},
      {blank_header(deck(3, " \t"), 1), 3, "title is required"},
      {miscounted, 5, "slide_count field (7) does not match slides array length (5)"},
      {blank_header(blank_header(deck(3), 2), 0), 3, "slide 0: header is required"},
      {fenced(deck(4), 3, ContentType::CodeBlock), 4, "slide 3: code_block content must not contain fence delimiters"},
      {fenced(deck(4), 3, ContentType::Bullets), 4, ""},
      {blank_header(fenced(deck(2), 1, ContentType::CodeBlock), 1), 2, "slide 1: header is required"},
  };
  for (const Case& c : cases) {
    infra::Result<std::vector<std::string>> got = validate_presentation(c.payload, c.expected);
    std::string outcome;
    if (got.ok()) {
      for (const std::string& w : *got) outcome += (outcome.empty() ? "" : "|") + w;
    } else {
      EXPECT_EQ(got.error().kind(), infra::ErrorKind::InvalidParams);
      outcome = got.error().message();
    }
    EXPECT_EQ(outcome, c.outcome) << c.expected;
  }
}

// Title-only slides get a top-level heading and drop their content, and the other types get a
// second-level heading. Bullets and quotes lose blank items, while code keeps its indentation and
// empty lines because they carry meaning. Notes become an HTML comment only if something is left
// after trimming.
TEST(MarpTest, GoldenText) {
  // The count of 9 disagrees with the five slides below; the renderer goes by the slides array.
  PresentationPayload p{"  Quarterly Review \n", 9, {}};
  p.slides = {
      {" Intro ", ContentType::TitleOnly, {"hidden"}, ""},
      {"Points", ContentType::Bullets, {"  first  ", "   ", "", "second"}, "  say hello  "},
      {"Said", ContentType::Quote, {"to be", " ", "or not"}, " "},
      {"Code", ContentType::CodeBlock, {"    indented()", "", "done"}, ""},
      {"End", ContentType::TitleOnly, {}, "bye"},
  };
  EXPECT_EQ(format_marp_markdown(p),
            "---\nmarp: true\n---\n\n# Quarterly Review\n"
            "\n---\n\n# Intro\n"
            "\n---\n\n## Points\n\n- first\n- second\n\n<!-- say hello -->\n"
            "\n---\n\n## Said\n\n> to be\n> or not\n"
            "\n---\n\n## Code\n\n```text\n    indented()\n\ndone\n```\n"
            "\n---\n\n# End\n\n<!-- bye -->\n");
  EXPECT_EQ(format_marp_markdown(PresentationPayload{"T", 0, {}}), "---\nmarp: true\n---\n\n# T\n");
}

TEST(SlideDraftTest, FixedSystemPromptAndUserPrompt) {
  // The byte length exceeds the character count by two because the prompt contains non-ASCII text.
  // An edit that alters its length must update both numbers.
  EXPECT_EQ(kDraftSystemPrompt.size(), 451u);
  EXPECT_EQ(infra::codec::count_chars(kDraftSystemPrompt), 449u);
  // Blank instructions count as none, so the heading for them is left out. Real instructions are
  // trimmed, but the document keeps its surrounding spaces.
  EXPECT_EQ(build_draft_user_prompt("doc", 5, std::string("   ")),
            "Generate exactly 5 slides as JSON from this document:\n\ndoc");
  EXPECT_EQ(build_draft_user_prompt(" doc ", 12, std::string("\n Be brief. \n")),
            "## Presentation instructions\nBe brief.\n\nGenerate exactly 12 slides as JSON from this document:\n\n doc ");
  // The document is cut by characters, not bytes. Each of the 40000 characters takes two bytes in
  // UTF-8, so the 32000 that are kept add 64000 bytes after the fixed heading.
  std::string long_doc;
  for (int i = 0; i < 40000; ++i) long_doc += "\u00e9";
  const std::string prompt = build_draft_user_prompt(long_doc, 3, std::nullopt);
  const std::string head = "Generate exactly 3 slides as JSON from this document:\n\n";
  EXPECT_EQ(prompt.size(), head.size() + 2 * 32000);
}

}  // namespace
}  // namespace feature::presentation
