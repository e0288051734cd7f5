#pragma once
// speech.transcribe: runs the outside transcriber the request names on an audio file and
// answers the JSON it prints.

#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/params_command.h"

namespace rpc::commands::speech {

struct SpeechTranscribeParams {
  std::string file_path;
  std::optional<std::string> transcriber_path;
  std::optional<std::string> language;
  std::optional<std::string> model;
  static const infra::codec::Record<SpeechTranscribeParams>& record();
};

class SpeechTranscribeCommand final : public ParamsCommand<SpeechTranscribeParams> {
 public:
  std::string_view method() const override { return "speech.transcribe"; }
  Runs runs() const override { return Runs::elastic_pool; }  // the transcriber

 protected:
  infra::Result<nlohmann::json> run(SpeechTranscribeParams p, const feature::AppContext& context,
                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::speech
