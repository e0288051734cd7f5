// One message of the MCP wire as the server and the client read it from a peer: any text is a
// message or a parse or request failure; a message written out reads back as the same message,
// and its text is stable from then on.

#include <variant>

#include "fuzz_support.h"
#include "infra/mcp/jsonrpc.h"

namespace jsonrpc = infra::mcp::jsonrpc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto read = jsonrpc::read_message(fuzz::as_text(data, size));
  if (auto* failure = std::get_if<jsonrpc::ReadFailure>(&read)) {
    const bool parse = failure->code == jsonrpc::kParseError && failure->message.rfind("Parse error: ", 0) == 0;
    const bool request =
        failure->code == jsonrpc::kInvalidRequest && failure->message.rfind("Invalid Request: ", 0) == 0;
    fuzz::require(parse || request, "a failure with another code or message");
    return 0;
  }
  const auto& message = std::get<jsonrpc::Message>(read);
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
