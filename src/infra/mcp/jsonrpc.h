#pragma once
// The JSON-RPC 2.0 messages of the MCP wire, shared by the MCP server and client: reading one
// message from its text, and writing requests, notifications, results and errors.
//
// A message is exactly one of:
//   Request       {"jsonrpc":"2.0","id":ID,"method":M[,"params":P]}
//   Notification  {"jsonrpc":"2.0","method":M[,"params":P]}
//   Result        {"jsonrpc":"2.0","id":ID,"result":R}
//   Error         {"jsonrpc":"2.0","id":ID or null,"error":{"code":C,"message":T[,"data":D]}}
// ID is a string or an integer; a whole number written with a fraction or an exponent ("1.0")
// reads as that integer. Values keep the member order they were read or built with.
// Batches (arrays of messages) are no message: read_body tells them apart, for the revisions
// that have them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/unicode.h"

namespace infra::mcp::jsonrpc {

using Value = nlohmann::ordered_json;

// The standard codes.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
// What the streamable HTTP transport uses for its own refusals.
inline constexpr std::int64_t kTransportError = -32000;

// What a batch is refused with where none is read: as a message, inside a batch, and in a
// session of a revision without them.
inline constexpr char kBatchesNotSupported[] = "Invalid Request: batches are not supported";

// Nesting deeper than this does not read (a message is never that deep).
inline constexpr int kMaxDepth = 128;

struct ErrorObject {
  std::int64_t code = 0;
  std::string message;
  std::optional<Value> data;
};

struct Request {
  Value id;  // a string or an integer
  std::string method;
  std::optional<Value> params;  // an object or an array when present
};

struct Notification {
  std::string method;
  std::optional<Value> params;
};

struct Result {
  Value id;
  Value result;
};

struct Error {
  Value id;  // null when the request's id could not be read
  ErrorObject error;
};

using Message = std::variant<Request, Notification, Result, Error>;

// Why a text is not a message: code kParseError (not JSON) or kInvalidRequest (JSON, but not
// one message), and a message text for the answer.
struct ReadFailure {
  std::int64_t code = kParseError;
  std::string message;
};

// With TextRules::peer (what a server sends the client, and what a client sends /mcp), text
// that is not clean UTF-8 reads as the protocol's SDK reads it (codec::clean_peer_json).
std::variant<Message, ReadFailure> read_message(std::string_view text,
                                                codec::TextRules rules = codec::TextRules::strict);
// The same for a value already parsed (an array gives kInvalidRequest).
std::variant<Message, ReadFailure> read_value(const Value& value);

// A batch as read_body found it, its elements not yet read as messages.
struct Batch {
  std::vector<Value> elements;
};
// The most messages one batch may hold.
inline constexpr std::size_t kMaxBatch = 100;

// A request body: one message as read_message reads it, or a batch.
std::variant<Message, Batch, ReadFailure> read_body(std::string_view text, codec::TextRules rules);
// The messages of a batch, in its order. kInvalidRequest for an empty one, one of more than
// kMaxBatch, or the failure of its first element that is no message (a batch in it included).
std::variant<std::vector<Message>, ReadFailure> read_batch(Batch batch);

// Compact JSON text of a message; invalid UTF-8 is replaced, never fatal.
std::string write(const Message& message);
Value to_value(const Message& message);

// Shorthands for the answers a server builds.
inline Message result(Value id, Value value) { return Result{std::move(id), std::move(value)}; }
inline Message error(Value id, std::int64_t code, std::string text) {
  return Error{std::move(id), ErrorObject{code, std::move(text), std::nullopt}};
}

// The method name of a request or a notification; empty for the others.
std::string_view method_of(const Message& message);

}  // namespace infra::mcp::jsonrpc
