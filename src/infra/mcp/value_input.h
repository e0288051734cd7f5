#pragma once
// A message's value read by the record codec where it stands, without a copy into a sorted
// tree: the record decoders read the wire's own Value. Members are met in key order, as a
// sorted tree would give them, so that of two faults the same one is named. An array never
// stands for a record: every record of the wire is an object.
//
// Two field types for records read from a message: ValueNode, a free value left where it
// stands (a tool's arguments, a long text to be taken out), and MaybeText, a value of any kind
// whose wrong kind the reader answers in its own words once the record is read.

#include <optional>
#include <string>

#include "infra/codec/record.h"
#include "infra/mcp/jsonrpc.h"

namespace infra::mcp {

class MessageInput final : public codec::JsonTreeInput<jsonrpc::Value> {
 public:
  Status for_each_member(codec::Handle n,
                         codec::FunctionRef<Status(const codec::MemberRef&)> fn) const override;
  Result<codec::json> to_json(codec::Handle n) const override;
  const jsonrpc::Value* ordered_json_node(codec::Handle n) const override { return &node(n); }
  bool allows_positional() const override { return false; }
};

// A record read from a message's value. What a peer asks (params, arguments) reads with
// Nulls::as_missing, null also standing for a defaulted key left out; what it answers with
// Nulls::as_declared. `error_path` as codec::decode_with gives it.
template <class T>
Result<T> decode_value(const jsonrpc::Value& value, codec::Nulls nulls, std::string* error_path = nullptr) {
  MessageInput in;
  return codec::decode_with<T>(in, &value, error_path, nulls);
}

// decode_value of what a peer asks.
template <class T>
Result<T> decode_request(const jsonrpc::Value& value) {
  return decode_value<T>(value, codec::Nulls::as_missing);
}

// A free value read where it stands in the message: the node, not a copy. Valid while the
// message it was read from lives.
class ValueNode {
 public:
  ValueNode() = default;
  explicit ValueNode(const jsonrpc::Value& node) : node_(&node) {}
  // The value read; null when none was.
  const jsonrpc::Value& value() const;

 private:
  const jsonrpc::Value* node_ = nullptr;
};

// A value of any kind: whether its key was given (null too, where nulls are read as declared)
// and its text when it is a string. Reading it never fails.
struct MaybeText {
  bool given = false;
  std::optional<std::string> text;
};

}  // namespace infra::mcp

namespace infra::codec {

template <>
struct Codec<mcp::ValueNode> {
  static std::string expected() { return Codec<json>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, mcp::ValueNode& out) {
    const ordered_json* node = ctx.in.ordered_json_node(n);
    if (node == nullptr) return ctx.invalid_type(n, expected());
    out = mcp::ValueNode(*node);
    return ok_status();
  }
  template <class J>
  static J encode(const mcp::ValueNode& v) { return J(v.value()); }
  static ordered_json schema(SchemaDefs&) { return ordered_json::object(); }  // admits anything
};

template <>
struct Codec<mcp::MaybeText> {
  static std::string expected() { return Codec<json>::expected(); }
  static Status decode(DecodeContext& ctx, Handle n, mcp::MaybeText& out) {
    out.given = true;
    if (auto text = ctx.in.text(n)) out.text.emplace(*text);
    return ok_status();
  }
  template <class J>
  static J encode(const mcp::MaybeText& v) { return v.text ? J(*v.text) : J(nullptr); }
  static ordered_json schema(SchemaDefs&) { return ordered_json::object(); }  // admits anything
};

}  // namespace infra::codec
