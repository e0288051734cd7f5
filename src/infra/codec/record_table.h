#pragma once
// The record table: a record's fields in declaration order, and how a mapping or an array is
// read into the record and how the record is written, from that table alone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/field_codecs.h"
#include "infra/codec/input.h"
#include "infra/codec/json_schema.h"
#include "infra/codec/json_writer.h"
#include "infra/codec/record_fields.h"
#include "infra/codec/record_fwd.h"
#include "infra/codec/yaml_reader.h"
#include "infra/result.h"

namespace infra::codec {

// A record's table seen without its type, for checks that run over every record a reader
// meets (the params of every command, say).
class AnyRecord : public SchemaSource {
 public:
  struct FieldView {
    std::string_view key;  // empty for a flattened record, whose keys stand at this level
    Presence presence;
    bool refuses_null;
    const AnyRecord* record;  // the record the value is or holds, if any
    bool sequence;            // the value is a sequence of `record`
  };
  virtual std::vector<FieldView> field_views() const = 0;
};

template <class T>
class Record final : public AnyRecord {
 public:
  static constexpr std::size_t kMaxFields = 64;

  Record(std::string name, std::vector<Field<T>> fields, Positional positional = Positional::lenient)
      : name_(std::move(name)), fields_(std::move(fields)), positional_(positional) {
    // The decoder tracks seen keys in a fixed array; a larger record is a declaration mistake.
    if (fields_.size() > kMaxFields) std::abort();
    expected_ = "struct " + name_;
    std::size_t n = fields_.size();
    while (n > 0 && fields_[n - 1].added_later) --n;
    length_text_ = expected_ + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
    for (const auto& f : fields_) {
      if (f.presence == Presence::flatten) {
        has_flatten_ = true;
        f.ops->append_flat_keys(shape_.keys);
        continue;
      }
      shape_.keys.emplace_back(f.key, f.ops->yaml_shape_fn());
      if (!f.alias.empty()) shape_.keys.emplace_back(f.alias, f.ops->yaml_shape_fn());
    }
    by_key_.resize(fields_.size());
    for (std::size_t i = 0; i < by_key_.size(); ++i) by_key_[i] = i;
    std::stable_sort(by_key_.begin(), by_key_.end(),
                     [&](std::size_t a, std::size_t b) { return fields_[a].key < fields_[b].key; });
    // Written by key, a key declared twice would appear twice where the value holds it once.
    for (std::size_t i = 1; i < by_key_.size(); ++i) {
      if (fields_[by_key_[i - 1]].key == fields_[by_key_[i]].key) sorted_from_value_ = true;
    }
    sorted_from_value_ = sorted_from_value_ || has_flatten_;
  }

  const std::string& name() const override { return name_; }
  const std::string& expected() const { return expected_; }
  const std::vector<Field<T>>& fields() const { return fields_; }
  std::vector<FieldView> field_views() const override {
    std::vector<FieldView> out;
    out.reserve(fields_.size());
    for (const auto& f : fields_) {
      bool sequence = false;
      const AnyRecord* nested = f.ops->nested_record(sequence);
      out.push_back({f.key, f.presence, f.refuses_null, nested, sequence});
    }
    return out;
  }
  void schema_members(SchemaDefs& defs, ordered_json& properties,
                      ordered_json& required) const override {
    for (const auto& f : fields_) {
      if (f.presence == Presence::flatten) {
        f.ops->schema_flat(defs, properties, required);
        continue;
      }
      ordered_json property = f.ops->schema(defs);
      if (f.presence == Presence::optional) property["default"] = nullptr;
      if (f.presence == Presence::required) required.push_back(f.key);
      properties[f.key] = std::move(property);
    }
  }
  // The keys a YAML reader builds of a mapping read as this record.
  const YamlShape& yaml_shape() const { return shape_; }

  Status decode(DecodeContext& ctx, Handle n, T& out) const {
    const Input& in = ctx.in;
    const Kind k = in.kind(n);
    if (k == Kind::Mapping || in.empty_plain(n)) return decode_members(ctx, n, out);
    if (k == Kind::Sequence && in.allows_positional() && !has_flatten_) {
      return decode_elements(ctx, n, out);
    }
    return ctx.invalid_type(n, expected_);
  }

  // Reads this record's keys from a mapping (also one that a flattening record reads).
  Status decode_members(DecodeContext& ctx, Handle n, T& out) const {
    std::array<bool, kMaxFields> seen{};
    CORVANE_RETURN_IF_ERROR(ctx.in.for_each_member(n, [&](const MemberRef& m) -> Status {
      if (!m.key_is_text) return ctx.invalid_type(m.key_node, "field identifier");
      const int i = find(m.key);
      if (i < 0) return ok_status();
      if (seen[i]) return ctx.fail("duplicate field `" + fields_[i].key + "`", m.key_pos);
      seen[i] = true;
      if (reads_as_missing(ctx, fields_[i], m.value)) return ok_status();
      ctx.push(fields_[i].key);
      CORVANE_RETURN_IF_ERROR(decode_field(ctx, fields_[i], m.value, out));
      ctx.pop();
      return refuse_nul_path(fields_[i], out);
    }));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const Field<T>& f = fields_[i];
      if (f.presence == Presence::flatten) {
        CORVANE_RETURN_IF_ERROR(f.ops->decode_flat(ctx, n, out));
      } else if (!seen[i] && f.presence == Presence::required) {
        return ctx.fail("missing field `" + f.key + "`", ctx.in.end_pos(n));
      }
    }
    return ok_status();
  }

  template <class J>
  J encode(const T& v) const {
    J out = J::object();
    encode_into(v, out);
    return out;
  }

  // The compact text of encode<ordered_json>(v), or of encode<json>(v) when sorted, written
  // without building that tree.
  void append_text(const T& v, std::string& out, KeyOrder order = KeyOrder::declared) const {
    const bool sorted = order == KeyOrder::sorted;
    if (sorted ? sorted_from_value_ : has_flatten_) {
      if (sorted) {
        append_compact(out, encode<json>(v));
      } else {
        append_compact(out, encode<ordered_json>(v));
      }
      return;
    }
    out += '{';
    bool first = true;
    for (std::size_t n = 0; n < fields_.size(); ++n) {
      const Field<T>& f = fields_[sorted ? by_key_[n] : n];
      if (f.presence == Presence::optional && f.absent == Absent::omit && !f.ops->has_value(v)) continue;
      if (!first) out += ',';
      first = false;
      append_json_string(out, f.key);
      out += ':';
      f.ops->append_text(v, out, order);
    }
    out += '}';
  }

  // The pretty text of encode<ordered_json>(v) as it stands `depth` levels down, written
  // without building that tree.
  void append_pretty_text(const T& v, std::string& out, std::size_t depth) const {
    if (has_flatten_) {
      append_pretty_at(out, encode<ordered_json>(v), depth);
      return;
    }
    bool first = true;
    for (const auto& f : fields_) {
      if (f.presence == Presence::optional && f.absent == Absent::omit && !f.ops->has_value(v)) continue;
      out += first ? '{' : ',';
      first = false;
      out += '\n';
      out.append((depth + 1) * 2, ' ');
      append_json_string(out, f.key);
      out += ": ";
      f.ops->append_pretty_text(v, out, depth + 1);
    }
    if (first) {
      out += "{}";
      return;
    }
    out += '\n';
    out.append(depth * 2, ' ');
    out += '}';
  }

  template <class J>
  void encode_into(const T& v, J& out) const {
    for (const auto& f : fields_) {
      if (f.presence == Presence::flatten) {
        f.ops->encode_flat(v, out);
        continue;
      }
      if (f.presence == Presence::optional && f.absent == Absent::omit && !f.ops->has_value(v)) continue;
      if constexpr (std::is_same_v<J, json>) {
        out[f.key] = f.ops->encode_json(v);
      } else {
        out[f.key] = f.ops->encode_ordered(v);
      }
    }
  }

 private:
  int find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].presence == Presence::flatten) continue;
      if (fields_[i].key == key || (!fields_[i].alias.empty() && fields_[i].alias == key)) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // A null that a request reads as the key left out: the member keeps its default.
  static bool reads_as_missing(const DecodeContext& ctx, const Field<T>& f, Handle n) {
    return ctx.nulls == Nulls::as_missing && f.presence == Presence::defaulted && !f.refuses_null &&
           ctx.in.kind(n) == Kind::Null;
  }

  static Status decode_field(DecodeContext& ctx, const Field<T>& f, Handle n, T& out) {
    if (!f.values_unquoted) return f.ops->decode(ctx, n, out);
    DecodeContext::UnquotedValues unquoted(ctx);
    return f.ops->decode(ctx, n, out);
  }

  static Status refuse_nul_path(const Field<T>& f, const T& out) {
    if (!f.names_path) return ok_status();
    const std::string* text = f.ops->text_with_nul(out);
    if (text == nullptr) return ok_status();
    if (f.nul_refusal.empty()) return AppError::invalid_params(std::string(kNulInPath));
    return AppError::invalid_params(f.nul_refusal_quotes_text ? f.nul_refusal + *text : f.nul_refusal);
  }

  bool may_be_left_off(const Field<T>& f) const {
    return f.presence == Presence::defaulted || f.added_later ||
           (f.presence == Presence::optional && positional_ == Positional::lenient);
  }

  Status decode_elements(DecodeContext& ctx, Handle n, T& out) const {
    const std::size_t len = ctx.in.size(n);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i < len) {
        if (reads_as_missing(ctx, fields_[i], ctx.in.element(n, i))) continue;
        ctx.push(i);
        CORVANE_RETURN_IF_ERROR(decode_field(ctx, fields_[i], ctx.in.element(n, i), out));
        ctx.pop();
        CORVANE_RETURN_IF_ERROR(refuse_nul_path(fields_[i], out));
      } else if (!may_be_left_off(fields_[i])) {
        return ctx.fail("invalid length " + std::to_string(i) + ", expected " + length_text_,
                        ctx.in.end_pos(n));
      }
    }
    if (len > fields_.size()) {
      if (ctx.in.reports_trailing_characters()) {
        return ctx.fail("trailing characters", ctx.in.start_pos(ctx.in.element(n, fields_.size())));
      }
      return ctx.fail("invalid length " + std::to_string(len) + ", expected fewer elements in array",
                      ctx.in.end_pos(n));
    }
    return ok_status();
  }

  std::string name_;
  std::vector<Field<T>> fields_;
  Positional positional_;
  std::string expected_;
  std::string length_text_;
  bool has_flatten_ = false;
  YamlShape shape_;
  std::vector<std::size_t> by_key_;  // field indices in the order of their keys
  bool sorted_from_value_ = false;   // flattened or repeated keys: sorted text via the value
};

}  // namespace infra::codec
