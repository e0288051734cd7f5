#pragma once
// How the outside programs' output reaches an error message: the one rule for quoting it and
// the one rule for explaining a run that did not succeed.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace infra::process {

// Program output quoted in a message: trimmed, then, beyond 400 bytes, cut at the last
// character boundary at or before byte 400 and followed by "…".
std::string truncate_for_error(std::string_view text);

// The message of a run that did not succeed: trimmed standard output, a line break and trimmed
// standard error, the whole trimmed again (so either alone when the other is empty); with both
// empty the supervisor's text, else `fallback`. Of a long standard output only its last
// kErrorTailBytes are quoted, as of standard error (which a run keeps no more of).
std::string failure_message(const SpawnResult& run, std::string_view fallback);

// How a program that answers one JSON value on standard output is named in messages.
struct JsonAnswerTexts {
  std::string_view program;         // "document converter": "... failed", "... returned empty output"
  std::string_view invalid_json;    // "invalid converter JSON output: "
  std::string_view quote_break;     // put before " (stdout: " and ", stderr: " ("\n" or "")
};

// The value a run printed: a failed run gives failure_message; blank standard output
// "{program} returned empty output", followed by ": " and trimmed standard error when there is
// any; output that is not JSON the parser's message with both streams quoted through
// truncate_for_error. Every failure is Internal. The output is a peer's text: a lone surrogate
// escape in it reads as U+FFFD.
Result<nlohmann::json> json_answer(const SpawnResult& run, const JsonAnswerTexts& texts);

}  // namespace infra::process
