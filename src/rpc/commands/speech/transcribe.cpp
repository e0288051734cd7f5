#include "rpc/commands/speech/transcribe.h"

#include "feature/app_context.h"
#include "feature/llm/transcribe.h"

namespace rpc::commands::speech {

namespace codec = infra::codec;

const codec::Record<SpeechTranscribeParams>& SpeechTranscribeParams::record() {
  static const codec::Record<SpeechTranscribeParams> r{
      "SpeechTranscribeParams",
      {codec::path_field(codec::required("filePath", &SpeechTranscribeParams::file_path), codec::kFileNotFound),
       codec::path_field(codec::optional("transcriberPath", &SpeechTranscribeParams::transcriber_path),
                         feature::llm::kTranscriberNotFound),
       codec::nul_refused_as(codec::optional("language", &SpeechTranscribeParams::language),
                             "language holds a NUL character"),
       codec::nul_refused_as(codec::optional("model", &SpeechTranscribeParams::model),
                             "model holds a NUL character")}};
  return r;
}

infra::Result<nlohmann::json> SpeechTranscribeCommand::run(SpeechTranscribeParams p,
                                                           const feature::AppContext& context,
                                                           const CallContext& call) const {
  return feature::llm::transcribe_speech(context.supervisor.get(), p.transcriber_path, p.file_path,
                                         p.language, p.model, call.cancel);
}

}  // namespace rpc::commands::speech
