/*
 * Checks the input of a speech transcription, runs the outside program and reads its output as
 * JSON. The entry point is transcribe_speech, which turns away a transcriber path that is absent
 * or still a template and passes the rest to run_speech_transcribe. That one checks both paths and
 * both options before it builds the argument list, so bad input is reported without starting a
 * process.
 */
#include "feature/llm/transcribe.h"

#include <chrono>
#include <vector>

#include "feature/llm/text_util.h"
#include "infra/bound.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/process/arguments.h"
#include "infra/process/output.h"

namespace feature::llm {
namespace {

using infra::AppError;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTranscribeLimit = 300s;
// The transcript is the transcriber's standard output: an hour of speech is well under 1 MiB.
constexpr std::size_t kTranscriptCap = 16 * infra::kMiB;

// Each tells how to install the transcriber.
constexpr std::string_view kTranscriberRequired =
    "transcriberPath is required. Install faster-whisper: python3 -m pip install faster-whisper";
constexpr std::string_view kTranscriberUnresolved =
    "transcriberPath was not resolved. Install faster-whisper: python3 -m pip install "
    "faster-whisper";

}  // namespace

const infra::codec::Record<SpeechTranscribeParams>& SpeechTranscribeParams::record() {
  namespace codec = infra::codec;
  using P = SpeechTranscribeParams;
  // Program arguments are C strings, which end at the first NUL, so language and model refuse one
  // rather than reach the transcriber cut short.
  static const codec::Record<P> r{
      "SpeechTranscribeParams",
      {codec::path_field(codec::required("filePath", &P::file_path), codec::kFileNotFound),
       codec::path_field(codec::optional("transcriberPath", &P::transcriber_path), kTranscriberNotFound),
       codec::nul_refused_as(codec::optional("language", &P::language), "language holds a NUL character"),
       codec::nul_refused_as(codec::optional("model", &P::model), "model holds a NUL character")}};
  return r;
}

infra::Result<nlohmann::json> run_speech_transcribe(
    const infra::process::ProcessSupervisor& supervisor, const std::string& transcriber,
    const std::string& file, const std::optional<std::string>& language,
    const std::optional<std::string>& model, std::stop_token cancel) {
  // The transcriber is checked before the file, so when both are missing the error names the
  // transcriber.
  std::optional<std::string> program = infra::codec::existing_absolute(transcriber);
  if (!program) return AppError::invalid_params(std::string(kTranscriberNotFound) + transcriber);
  if (!infra::codec::entry_exists(file)) {
    return AppError::invalid_params(std::string(infra::codec::kFileNotFound) + file);
  }

  // A blank option counts as not given. The two flags decide both the checks and the arguments
  // below, so a blank value is neither refused nor passed on.
  const bool with_language = language && !text::is_blank(*language);
  const bool with_model = model && !text::is_blank(*model);
  if (with_language) CORVANE_RETURN_IF_ERROR(infra::process::refuse_option_like("language", *language));
  if (with_model) CORVANE_RETURN_IF_ERROR(infra::process::refuse_option_like("model", *model));

  std::vector<std::string> args = {infra::process::path_operand(file)};
  // Flag and value are separate elements, and the value goes in untrimmed. Language "en" with
  // model "small" gives: file, --language, en, --model, small.
  if (with_language) args.insert(args.end(), {"--language", *language});
  if (with_model) args.insert(args.end(), {"--model", *model});

  // An error from the supervisor is returned from here; otherwise json_answer makes the result out
  // of the run, with "speech transcriber" as the program's name in its messages.
  CORVANE_ASSIGN_OR_RETURN(infra::process::SpawnResult run,
                           supervisor.run_tracked(*program, args, std::nullopt, {},
                                                  infra::process::OutputKeep::result(kTranscriptCap),
                                                  kTranscribeLimit, std::move(cancel)));
  return infra::process::json_answer(
      run, {"speech transcriber", "invalid transcriber JSON output: ", ""});
}

infra::Result<nlohmann::json> transcribe_speech(const infra::process::ProcessSupervisor& supervisor,
                                                const std::optional<std::string>& transcriber,
                                                const std::string& file,
                                                const std::optional<std::string>& language,
                                                const std::optional<std::string>& model,
                                                std::stop_token cancel) {
  // Catches only an absent path. An empty one goes on to the existence check in
  // run_speech_transcribe.
  if (!transcriber) {
    return infra::AppError::invalid_params(std::string(kTranscriberRequired));
  }
  // A placeholder that was never filled in, such as "{{path}}", gets the install hint here instead
  // of a not-found error quoting the placeholder. The test looks anywhere in the path, so a real
  // path containing "{{" is refused as well.
  if (transcriber->find("{{") != std::string::npos) {
    return infra::AppError::invalid_params(std::string(kTranscriberUnresolved));
  }
  return run_speech_transcribe(supervisor, *transcriber, file, language, model, std::move(cancel));
}

}  // namespace feature::llm
