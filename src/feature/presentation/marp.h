#pragma once
// A slide deck as Marp markdown: front matter, a title slide, one section per slide.

#include <string>
#include <vector>

#include "feature/presentation/types.h"

namespace feature::presentation {

// "---", "marp: true", "---", "", "# {trimmed title}", "", then per slide "---", "", its lines
// and "", joined by line feeds. Nothing is escaped.
std::string format_marp_markdown(const PresentationPayload& payload);

// One slide's lines by its content type (header trimmed; bullet and quote items trimmed and
// blank ones skipped; code lines as stored inside a "```text" block; a title slide shows the
// header alone), then "" and "<!-- {trimmed notes} -->" when the notes are not blank.
std::vector<std::string> render_slide(const Slide& slide);

}  // namespace feature::presentation
