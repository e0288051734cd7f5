// One message of the MCP wire as the server and the client read it from a peer: any text is a
// message, a batch or a parse or request failure; a message written out reads back as the same message,
// and its text is stable from then on. A request's params read by a record where they stand
// give what the same record reads from a sorted copy of them: the same value or the same fault
// (params by position excepted, which only /rpc reads).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "infra/codec/record.h"
#include "infra/mcp/jsonrpc.h"
#include "infra/mcp/value_input.h"

namespace jsonrpc = infra::mcp::jsonrpc;
namespace codec = infra::codec;

namespace {

struct Arguments {
  std::string name;
  std::optional<std::int64_t> count;
  std::optional<double> ratio;
  bool flag = false;
  std::vector<std::string> items;
  std::optional<std::string> path;
  codec::json rest;
  static const codec::Record<Arguments>& record() {
    static const codec::Record<Arguments> r{"Arguments", {
        codec::required("name", &Arguments::name),
        codec::optional("count", &Arguments::count),
        codec::optional("ratio", &Arguments::ratio),
        codec::defaulted("flag", &Arguments::flag),
        codec::defaulted("items", &Arguments::items),
        codec::path_field(codec::optional("path", &Arguments::path)),
        codec::defaulted("rest", &Arguments::rest),
    }};
    return r;
  }
};

void require_same_reading(const jsonrpc::Value& params) {
  auto in_place = infra::mcp::decode_request<Arguments>(params);
  if (params.is_array()) {
    // Every record of the wire is an object: params by position, which /rpc reads, are refused.
    fuzz::require(!in_place.ok(), "params by position read as a record");
    return;
  }
  auto copied = codec::decode_request<Arguments>(codec::json(params));
  fuzz::require(in_place.ok() == copied.ok(), "one reading failed and the other did not");
  if (!in_place.ok()) {
    if (in_place.error().message() != copied.error().message()) {
      std::fprintf(stderr, "in place: %s\ncopied: %s\n", in_place.error().message().c_str(),
                   copied.error().message().c_str());
      fuzz::fail("the two readings name different faults");
    }
    return;
  }
  fuzz::require(codec::encode_json_text(*in_place) == codec::encode_json_text(*copied),
                "the two readings give different values");
}

// A body read whole gives what read_message gives for one message, and for a batch the
// messages its elements are, each of which writes out and reads back as itself.
void require_body_reading(std::string_view text, const std::variant<jsonrpc::Message, jsonrpc::ReadFailure>& one) {
  auto body = jsonrpc::read_body(text, codec::TextRules::strict);
  if (auto* batch = std::get_if<jsonrpc::Batch>(&body)) {
    auto read = jsonrpc::read_batch(std::move(*batch));
    if (auto* messages = std::get_if<std::vector<jsonrpc::Message>>(&read)) {
      fuzz::require(!messages->empty() && messages->size() <= jsonrpc::kMaxBatch, "a batch of a wrong size read");
      for (const auto& message : *messages) {
        auto back = jsonrpc::read_message(jsonrpc::write(message));
        fuzz::require(std::holds_alternative<jsonrpc::Message>(back), "a batch's message does not read back");
      }
    }
    return;
  }
  fuzz::require(body.index() != 1 && (body.index() == 0) == (one.index() == 0),
                "a body and a message read differently");
  if (const auto* failure = std::get_if<jsonrpc::ReadFailure>(&body)) {
    fuzz::require(failure->message == std::get<jsonrpc::ReadFailure>(one).message, "a body fails otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = jsonrpc::read_message(fuzz::as_text(data, size));
  require_body_reading(fuzz::as_text(data, size), read);
  if (auto* failure = std::get_if<jsonrpc::ReadFailure>(&read)) {
    const bool parse = failure->code == jsonrpc::kParseError && failure->message.rfind("Parse error: ", 0) == 0;
    const bool request =
        failure->code == jsonrpc::kInvalidRequest && failure->message.rfind("Invalid Request: ", 0) == 0;
    fuzz::require(parse || request, "a failure with another code or message");
    return 0;
  }
  const auto& message = std::get<jsonrpc::Message>(read);
  if (const auto* request = std::get_if<jsonrpc::Request>(&message); request != nullptr && request->params) {
    require_same_reading(*request->params);
  }
  const std::string text = jsonrpc::write(message);
  auto again = jsonrpc::read_message(text);
  auto* back = std::get_if<jsonrpc::Message>(&again);
  if (back == nullptr) {
    std::fprintf(stderr, "written: %s\n", text.c_str());
    fuzz::fail("a written message does not read");
  }
  fuzz::require(back->index() == message.index(), "a message read back as another kind");
  fuzz::require(jsonrpc::method_of(*back) == jsonrpc::method_of(message), "a method changed");
  if (!fuzz::same_value(jsonrpc::to_value(*back), jsonrpc::to_value(message))) {
    std::fprintf(stderr, "written: %s\n", text.c_str());
    fuzz::fail("a message changed in its round trip");
  }
  fuzz::require(jsonrpc::write(*back) == text, "a written message is not stable");
  return 0;
}
