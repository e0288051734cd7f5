/*
 * Hands the decoded transcription request to the feature layer and returns its result, JSON or
 * error, unchanged.
 */
#include "rpc/commands/speech/transcribe.h"

#include "feature/app_context.h"
#include "feature/llm/transcribe.h"

namespace rpc::commands::speech {

infra::Result<nlohmann::json> SpeechTranscribeCommand::run(SpeechTranscribeParams p,
                                                           const feature::AppContext& context,
                                                           const CallContext& call) const {
  // The call's own cancel handle goes along with the supervisor, so the transcription is tied to
  // this request.
  return feature::llm::transcribe_speech(context.supervisor(), p.transcriber_path, p.file_path,
                                         p.language, p.model, call.cancel);
}

}  // namespace rpc::commands::speech
