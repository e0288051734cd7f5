#include "feature/llm/transcribe.h"

#include <chrono>
#include <filesystem>
#include <vector>

#include "feature/llm/text_util.h"
#include "infra/codec/json_reader.h"
#include "infra/codec/paths.h"
#include "infra/codec/unicode.h"

namespace feature::llm {
namespace {

using infra::AppError;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTranscribeLimit = 300s;
constexpr std::size_t kQuoteBytes = 400;

std::string trimmed(std::string_view text) { return std::string(infra::codec::trim(text)); }

}  // namespace

std::string truncate_for_error(std::string_view text) {
  std::string_view t = infra::codec::trim(text);
  if (t.size() <= kQuoteBytes) return std::string(t);
  return std::string(infra::codec::truncate_bytes(t, kQuoteBytes)) + "\u2026";
}

infra::Result<nlohmann::json> run_speech_transcribe(
    const infra::process::ProcessSupervisor& supervisor, const std::string& transcriber,
    const std::string& file, const std::optional<std::string>& language,
    const std::optional<std::string>& model, std::stop_token cancel) {
  if (!infra::codec::entry_exists(transcriber)) {
    return AppError::invalid_params("speech transcriber not found: " + transcriber);
  }
  if (!infra::codec::entry_exists(file)) return AppError::invalid_params("file not found: " + file);

  std::vector<std::string> args = {file};
  if (language && !text::is_blank(*language)) args.insert(args.end(), {"--language", *language});
  if (model && !text::is_blank(*model)) args.insert(args.end(), {"--model", *model});

  CORVANE_ASSIGN_OR_RETURN(infra::process::SpawnResult run,
                           supervisor.run_tracked(transcriber, args, std::nullopt, {},
                                                  kTranscribeLimit, std::move(cancel)));
  std::string out = trimmed(run.stdout_text);
  std::string err = trimmed(run.stderr_text);
  if (!run.success) {
    if (out.empty() && err.empty()) {
      return AppError::internal(run.error.value_or("speech transcriber failed"));
    }
    if (err.empty()) return AppError::internal(out);
    return AppError::internal(trimmed(out + "\n" + err));
  }
  if (out.empty()) {
    if (err.empty()) return AppError::internal("speech transcriber returned empty output");
    return AppError::internal("speech transcriber returned empty output: " + err);
  }
  infra::Result<nlohmann::json> value = infra::codec::parse_json(out);
  if (!value.ok()) {
    return AppError::internal("invalid transcriber JSON output: " + value.error().message() +
                              " (stdout: " + truncate_for_error(run.stdout_text) +
                              ", stderr: " + truncate_for_error(run.stderr_text) + ")");
  }
  return value;
}

}  // namespace feature::llm
