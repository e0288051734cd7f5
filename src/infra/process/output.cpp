/*
 * Turns what a finished run printed into a parsed JSON value or a single error text, with
 * json_answer ruling out a failed run, then blank output, before it parses.
 */
#include "infra/process/output.h"

#include "infra/codec/json_reader.h"
#include "infra/codec/unicode.h"

namespace infra::process {
namespace {

constexpr std::size_t kQuoteBytes = 400;

}  // namespace

std::string truncate_for_error(std::string_view text) {
  // Trimming comes before the size check, so 390 bytes of text padded with 50 blanks come back
  // whole and unmarked.
  std::string_view t = codec::trim(text);
  if (t.size() <= kQuoteBytes) return std::string(t);
  // The mark is added after the cut: 500 ASCII bytes become 400 plus the three UTF-8 bytes of the
  // ellipsis, 403 in all.
  return std::string(codec::truncate_bytes(t, kQuoteBytes)) + "\u2026";
}

std::string failure_message(const SpawnResult& run, std::string_view fallback) {
  std::string_view out = codec::trim(codec::tail_bytes(run.stdout_text, kErrorTailBytes));
  std::string_view err = codec::trim(run.stderr_text);
  if (!err.empty()) {
    std::string both = std::string(out) + "\n" + std::string(err);
    return std::string(codec::trim(both));
  }
  if (!out.empty()) return std::string(out);
  // Reached only when both streams are blank; a run that printed anything is explained by its
  // output, and the supervisor's text is dropped.
  return run.error ? *run.error : std::string(fallback);
}

Result<nlohmann::json> json_answer(const SpawnResult& run, const JsonAnswerTexts& texts) {
  const std::string program(texts.program);
  // Checked before the output is looked at, so a failed run is an error even when it printed valid
  // JSON.
  if (!run.success) return AppError::internal(failure_message(run, program + " failed"));
  std::string_view out = codec::trim(run.stdout_text);
  if (out.empty()) {
    std::string_view err = codec::trim(run.stderr_text);
    if (err.empty()) return AppError::internal(program + " returned empty output");
    return AppError::internal(program + " returned empty output: " + std::string(err));
  }
  Result<nlohmann::json> value = codec::parse_json(out, codec::TextRules::peer);
  if (!value.ok()) {
    const std::string gap(texts.quote_break);
    return AppError::internal(std::string(texts.invalid_json) + value.error().message() + gap +
                              " (stdout: " + truncate_for_error(run.stdout_text) + gap +
                              ", stderr: " + truncate_for_error(run.stderr_text) + ")");
  }
  return value;
}

}  // namespace infra::process
