#pragma once
// Id rules for ids that become part of a file or folder name, and turning free text into a
// safe piece of a file name.

#include <string>
#include <string_view>

#include "infra/result.h"

namespace infra {

// Refuses an id that could leave its folder or is blank. Only the form with White_Space
// trimmed from both ends is tested; callers go on with their own untrimmed id.
// Fails with InvalidParams "{kind} id is required" when nothing is left after trimming, and
// "unsafe {kind} id: {id}" (the id as given) for ".", "..", or an id holding "/", "\",
// ".." or a control character (Unicode Cc).
Status validate_id_segment(std::string_view kind, std::string_view id);

// Keeps ASCII letters, digits, ".", "-" and "_"; every other character becomes one "-".
// Dashes at both ends are stripped; "node" when nothing is left. Never empty.
std::string sanitize_filename_component(std::string_view text);

}  // namespace infra
