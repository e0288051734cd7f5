/*
 * Renders a deck as Marp markdown. format_marp_markdown writes the front matter and title slide,
 * then joins the lines that render_slide returns for each slide, with "---" as the separator
 * between slides.
 */
#include "feature/presentation/marp.h"

#include <string_view>

#include "infra/codec/unicode.h"

namespace feature::presentation {
namespace {

std::string trimmed(std::string_view text) { return std::string(infra::codec::trim(text)); }

void add_items(std::vector<std::string>& lines, const std::vector<std::string>& items,
               std::string_view marker) {
  // The marker brings its own trailing space, so item " one " with "- " becomes "- one".
  for (const std::string& item : items) {
    std::string_view t = infra::codec::trim(item);
    if (t.empty()) continue;
    std::string line(marker);
    line += t;
    lines.push_back(std::move(line));
  }
}

}  // namespace

std::vector<std::string> render_slide(const Slide& slide) {
  std::vector<std::string> lines;
  const std::string header = trimmed(slide.header);
  if (slide.content_type == ContentType::TitleOnly) {
    lines.push_back("# " + header);
  } else {
    lines.push_back("## " + header);
    // The empty line separates heading and body; it stays even when no item is left to show.
    lines.emplace_back();
    switch (slide.content_type) {
      case ContentType::Bullets: add_items(lines, slide.content, "- "); break;
      case ContentType::Quote: add_items(lines, slide.content, "> "); break;
      // Of the content types named in the drafting prompt, this leaves code_block. Its lines are
      // not trimmed, since that would lose the indentation.
      default:
        lines.emplace_back("```text");
        lines.insert(lines.end(), slide.content.begin(), slide.content.end());
        lines.emplace_back("```");
    }
  }
  std::string_view notes = infra::codec::trim(slide.speaker_notes);
  if (!notes.empty()) {
    lines.emplace_back();
    lines.push_back("<!-- " + std::string(notes) + " -->");
  }
  return lines;
}

std::string format_marp_markdown(const PresentationPayload& payload) {
  std::string out = "---\nmarp: true\n---\n\n# ";
  out += infra::codec::trim(payload.title);
  out += "\n";
  for (const Slide& slide : payload.slides) {
    out += "\n---\n";
    for (const std::string& line : render_slide(slide)) {
      // The line feed goes before each line, so the first one makes the blank line after the
      // separator: a title-only slide "A" adds "\n---\n\n# A\n".
      out += '\n';
      out += line;
    }
    out += '\n';
  }
  return out;
}

}  // namespace feature::presentation
