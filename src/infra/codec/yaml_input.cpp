/*
 * Answers the record decoder's questions about a YAML document straight from its nodes, without
 * copying them. A handle is a pointer to a node that the document owns, so the document must
 * outlive the handles and the text views taken from them. The decoder asks for the kind first,
 * then calls the matching value method.
 */
#include "infra/codec/yaml_input.h"

#include "infra/codec/yaml_reader.h"
#include "infra/codec/yaml_scalar.h"

namespace infra::codec {
namespace {

// Line in the upper half, column in the lower, so positions compare in text order; locate() takes
// them apart again.
std::uint64_t pack(const YamlNode& n) { return (std::uint64_t{n.line} << 32) | n.column; }

const YamlNode& yn(Handle h) { return *static_cast<const YamlNode*>(h); }

}  // namespace

Kind YamlInput::kind(Handle n) const {
  const YamlNode& y = yn(n);
  switch (y.type) {
    case YamlNode::Type::Sequence: return Kind::Sequence;
    case YamlNode::Type::Mapping: return Kind::Mapping;
    default: return y.kind;
  }
}
// Meaningful only when kind() gave the matching kind; the same holds for the numeric getters
// below.
bool YamlInput::boolean(Handle n) const { return resolve_plain_scalar(yn(n).value()).number.b; }
std::uint64_t YamlInput::unsigned_value(Handle n) const { return resolve_plain_scalar(yn(n).value()).number.u; }
std::int64_t YamlInput::signed_value(Handle n) const { return resolve_plain_scalar(yn(n).value()).number.i; }
double YamlInput::float_value(Handle n) const {
  const YamlScalar r = resolve_plain_scalar(yn(n).value());
  // Whole numbers are accepted as floats and must be converted from the member that holds them.
  if (r.kind == Kind::Unsigned) return static_cast<double>(r.number.u);
  if (r.kind == Kind::Signed) return static_cast<double>(r.number.i);
  return r.number.f;
}
std::string_view YamlInput::string_value(Handle n) const { return yn(n).value(); }
// Gives any scalar's text whatever its kind, so an unquoted number yields its characters as
// written.
std::optional<std::string_view> YamlInput::text(Handle n) const {
  const YamlNode& y = yn(n);
  if (y.type != YamlNode::Type::Scalar) return std::nullopt;
  return y.value();
}
bool YamlInput::empty_plain(Handle n) const {
  const YamlNode& y = yn(n);
  // Tells a value left blank ("key:") from an empty quoted string, which is not plain.
  return y.type == YamlNode::Type::Scalar && y.plain && y.count == 0;
}
std::size_t YamlInput::size(Handle n) const { return yn(n).items().size(); }
Handle YamlInput::element(Handle n, std::size_t i) const { return yn(n).items()[i]; }

Status YamlInput::for_each_member(Handle n, FunctionRef<Status(const MemberRef&)> fn) const {
  const YamlNode& y = yn(n);
  if (y.type != YamlNode::Type::Mapping) return ok_status();
  const auto items = y.items();
  // Keys and values alternate in items. Repeated keys are all passed on, in document order.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    const YamlNode& key = *items[i];
    MemberRef m;
    m.key_is_text = key.type == YamlNode::Type::Scalar;
    // For a sequence or mapping used as a key, the text stays unset and only key_node describes
    // it.
    if (m.key_is_text) m.key = key.value();
    m.key_node = &key;
    m.value = items[i + 1];
    m.key_pos = pack(key);
    CORVANE_RETURN_IF_ERROR(fn(m));
  }
  return ok_status();
}

Result<nlohmann::json> YamlInput::to_json(Handle n) const { return yaml_to_json(yn(n)); }

std::uint64_t YamlInput::value_pos(Handle n) const { return pack(yn(n)); }

std::string YamlInput::locate(std::uint64_t pos) const {
  if (pos == kNoPos) return {};
  // The reader already counts lines and columns from 1, so nothing is added here.
  return " at " + yaml_mark_text(pos >> 32, pos & 0xFFFFFFFF);
}

}  // namespace infra::codec
