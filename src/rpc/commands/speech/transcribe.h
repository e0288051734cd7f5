#pragma once
// speech.transcribe: runs the outside transcriber the request names on an audio file and
// answers the JSON it prints.

#include <string_view>

#include "feature/llm/transcribe.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::speech {

using feature::llm::SpeechTranscribeParams;

class SpeechTranscribeCommand final : public ParamsCommand<SpeechTranscribeParams> {
 public:
  std::string_view method() const override { return "speech.transcribe"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the transcriber

 protected:
  infra::Result<nlohmann::json> run(SpeechTranscribeParams p, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::speech
