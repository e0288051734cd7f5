// A request body as POST /rpc and the stream endpoints take it: the envelope decoder either
// refuses it with an HTTP answer or gives a request; its params then go through record
// decoders in their object and positional forms.

#include <variant>

#include "app/router.h"
#include "feature/workflow/definition/definition.h"
#include "fuzz_support.h"
#include "infra/codec/record.h"
#include "infra/http/json_body.h"
#include "rpc/commands/speech/transcribe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = fuzz::as_text(data, size);
  auto decoded = app::decode_rpc_request(body);
  if (auto* refusal = std::get_if<infra::http::Response>(&decoded)) {
    fuzz::require(refusal->status == 400 || refusal->status == 422, "an unexpected refusal status");
    return 0;
  }
  const auto& request = std::get<app::RpcCall>(decoded).request;
  const nlohmann::json& params = request.params.value();
  auto response = app::JsonRpcResponse::success(request.id, params).to_json();
  fuzz::require(!response.empty(), "an empty response");

  (void)infra::codec::decode_json<rpc::commands::speech::SpeechTranscribeParams>(params);
  (void)infra::codec::decode_json<feature::workflow::definition::WorkflowDefinition>(params);
  // The same body as a stream endpoint's record body, with positions.
  (void)infra::http::decode_json_body<rpc::commands::speech::SpeechTranscribeParams>(body);
  return 0;
}
