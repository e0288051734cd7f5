/*
 * Lets the record decoders walk a message's own JSON tree. Members are visited through a sorted
 * list of pointers, which leaves the tree untouched, and the first failing callback ends the walk.
 */
#include "infra/mcp/value_input.h"

#include <algorithm>
#include <vector>

namespace infra::mcp {

using codec::Handle;
using jsonrpc::Value;

Status MessageInput::for_each_member(Handle n, codec::FunctionRef<Status(const codec::MemberRef&)> fn) const {
  const auto& members = node(n).get_ref<const Value::object_t&>();
  std::vector<const Value::object_t::value_type*> sorted;
  sorted.reserve(members.size());
  for (const auto& member : members) sorted.push_back(&member);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* member : sorted) {
    codec::MemberRef m;
    m.key = member->first;
    m.value = &member->second;
    CORVANE_RETURN_IF_ERROR(fn(m));
  }
  return ok_status();
}

Result<codec::json> MessageInput::to_json(Handle n) const { return codec::json(node(n)); }

const Value& ValueNode::value() const {
  // Static, so that the reference returned for an empty ValueNode outlives the call.
  static const Value kNull;
  return node_ != nullptr ? *node_ : kNull;
}

}  // namespace infra::mcp
