#pragma once
// A message's value read by the record codec where it stands, without a copy into a sorted
// tree: the record decoders read the wire's own Value. Members are met in key order, as a
// sorted tree would give them, so that of two faults the same one is named.

#include <string>

#include "infra/codec/record.h"
#include "infra/mcp/jsonrpc.h"

namespace infra::mcp {

class MessageInput final : public codec::JsonTreeInput<jsonrpc::Value> {
 public:
  Status for_each_member(codec::Handle n,
                         codec::FunctionRef<Status(const codec::MemberRef&)> fn) const override;
  Result<codec::json> to_json(codec::Handle n) const override;
};

// decode_request of a Value: null also stands for a defaulted key left out.
template <class T>
Result<T> decode_request(const jsonrpc::Value& value) {
  MessageInput in;
  return codec::decode_with<T>(in, &value, nullptr, codec::Nulls::as_missing);
}

// How "invalid type" names the value: "integer `5`", "sequence", ...
std::string describe(const jsonrpc::Value& value);

}  // namespace infra::mcp
