#include "infra/mcp/value_input.h"

#include <algorithm>
#include <vector>

namespace infra::mcp {

using codec::Handle;
using codec::Kind;
using jsonrpc::Value;

namespace {

const Value& node(Handle n) { return *static_cast<const Value*>(n); }

}  // namespace

// The scalars are read as codec::ValueInput reads those of a sorted tree.
Kind MessageInput::kind(Handle n) const {
  const Value& v = node(n);
  switch (v.type()) {
    case Value::value_t::null: return Kind::Null;
    case Value::value_t::boolean: return Kind::Bool;
    case Value::value_t::number_unsigned: return Kind::Unsigned;
    // Values built in code hold small non-negative integers as signed.
    case Value::value_t::number_integer:
      return v.get_ref<const Value::number_integer_t&>() >= 0 ? Kind::Unsigned : Kind::Signed;
    case Value::value_t::number_float: return Kind::Float;
    case Value::value_t::string: return Kind::String;
    case Value::value_t::array: return Kind::Sequence;
    case Value::value_t::object: return Kind::Mapping;
    default: return Kind::Null;
  }
}

bool MessageInput::boolean(Handle n) const { return node(n).get_ref<const Value::boolean_t&>(); }

std::uint64_t MessageInput::unsigned_value(Handle n) const {
  const Value& v = node(n);
  if (v.is_number_unsigned()) return v.get_ref<const Value::number_unsigned_t&>();
  return static_cast<std::uint64_t>(v.get_ref<const Value::number_integer_t&>());
}

std::int64_t MessageInput::signed_value(Handle n) const {
  const Value& v = node(n);
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get_ref<const Value::number_integer_t&>();
  return static_cast<std::int64_t>(v.get_ref<const Value::number_unsigned_t&>());
}

double MessageInput::float_value(Handle n) const {
  const Value& v = node(n);
  if (v.is_number_float()) return v.get_ref<const Value::number_float_t&>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get_ref<const Value::number_unsigned_t&>());
  return static_cast<double>(v.get_ref<const Value::number_integer_t&>());
}

std::string_view MessageInput::string_value(Handle n) const {
  return node(n).get_ref<const Value::string_t&>();
}

std::optional<std::string_view> MessageInput::text(Handle n) const {
  const Value& v = node(n);
  if (!v.is_string()) return std::nullopt;
  return std::string_view(v.get_ref<const Value::string_t&>());
}

std::size_t MessageInput::size(Handle n) const { return node(n).size(); }

Handle MessageInput::element(Handle n, std::size_t i) const {
  return &node(n).get_ref<const Value::array_t&>()[i];
}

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

std::string describe(const Value& value) {
  MessageInput in;
  return codec::describe(in, &value);
}

}  // namespace infra::mcp
