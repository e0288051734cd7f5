#pragma once
// Speech transcription through an outside transcriber program that prints JSON.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infra/codec/record_fwd.h"
#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace feature::llm {

inline constexpr std::string_view kTranscriberNotFound = "speech transcriber not found: ";

// speech.transcribe's params, as /rpc and a workflow's tool step hand them over.
struct SpeechTranscribeParams {
  std::string file_path;
  std::optional<std::string> transcriber_path;
  std::optional<std::string> language;
  std::optional<std::string> model;
  // JSON: filePath (required), transcriberPath, language, model.
  static const infra::codec::Record<SpeechTranscribeParams>& record();
};

// Runs `transcriber file [--language L] [--model M]` (blank options left out) through the
// supervisor with a 300 s limit (a relative transcriber path run as the absolute path that was
// checked; a file path beginning with "-" passed as "./-...") and returns the JSON it printed.
// A missing transcriber or file is InvalidParams, then a language or model that the
// transcriber would read as an option ("language must not begin with \"-\": {language}");
// a failed run, blank output or output that is not JSON is Internal.
infra::Result<nlohmann::json> run_speech_transcribe(
    const infra::process::ProcessSupervisor& supervisor, const std::string& transcriber,
    const std::string& file, const std::optional<std::string>& language,
    const std::optional<std::string>& model, std::stop_token cancel);

// speech.transcribe: InvalidParams "transcriberPath is required. {hint}" without a
// transcriber and "transcriberPath was not resolved. {hint}" for one still holding "{{", the
// hint telling how to install it; then run_speech_transcribe.
infra::Result<nlohmann::json> transcribe_speech(const infra::process::ProcessSupervisor& supervisor,
                                                const std::optional<std::string>& transcriber,
                                                const std::string& file,
                                                const std::optional<std::string>& language,
                                                const std::optional<std::string>& model,
                                                std::stop_token cancel);

}  // namespace feature::llm
