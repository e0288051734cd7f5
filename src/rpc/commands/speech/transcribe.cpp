#include "rpc/commands/speech/transcribe.h"

#include "feature/app_context.h"
#include "feature/llm/transcribe.h"
#include "infra/process/supervisor.h"

namespace rpc::commands::speech {

namespace codec = infra::codec;

namespace {
constexpr char kInstallHint[] = "Install faster-whisper: python3 -m pip install faster-whisper";
}  // namespace

const codec::Record<SpeechTranscribeParams>& SpeechTranscribeParams::record() {
  static const codec::Record<SpeechTranscribeParams> r{
      "SpeechTranscribeParams",
      {codec::required("filePath", &SpeechTranscribeParams::file_path),
       codec::optional("transcriberPath", &SpeechTranscribeParams::transcriber_path),
       codec::optional("language", &SpeechTranscribeParams::language),
       codec::optional("model", &SpeechTranscribeParams::model)}};
  return r;
}

infra::Result<nlohmann::json> SpeechTranscribeCommand::run(SpeechTranscribeParams p,
                                                           const feature::AppContext& context,
                                                           const CallContext& call) const {
  if (!p.transcriber_path) {
    return infra::AppError::invalid_params(std::string("transcriberPath is required. ") +
                                           kInstallHint);
  }
  if (p.transcriber_path->find("{{") != std::string::npos) {
    return infra::AppError::invalid_params(std::string("transcriberPath was not resolved. ") +
                                           kInstallHint);
  }
  if (!context.supervisor) return infra::AppError::internal("process supervisor unavailable");
  return feature::llm::run_speech_transcribe(*context.supervisor, *p.transcriber_path,
                                             p.file_path, p.language, p.model, call.cancel);
}

}  // namespace rpc::commands::speech
