#pragma once
// A record's text in which some fields' values come already written. A writer that keeps a
// long list's text piece by piece (each element encoded once) joins the pieces instead of
// encoding the whole list again. Apart from the given values, the bytes are those of
// encode_json_text and encode_pretty_json.
//
// `given(key, out)` is asked for each field that is written: it appends the value's text and
// returns true, or returns false to have the value encoded from the record. A pretty value it
// appends stands at depth 1 (its inner lines indented four spaces, its closing bracket two).
// `reserve` is room taken at once for a text known to be long: a long text that grows as it is
// written holds its last two sizes at once at each step.
// Only for records without flattened fields (a flattened one is a declaration mistake here).

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "infra/codec/json_writer.h"
#include "infra/codec/record.h"

namespace infra::codec {

// to_pretty(value) as it stands `depth` levels down in an enclosing value: every line after
// the first indented 2 * depth spaces more. A line break in pretty text is always structural
// (string values escape theirs), so indenting after each one is exact.
inline std::string to_pretty_at(const ordered_json& value, std::size_t depth) {
  std::string out;
  append_pretty_at(out, value, depth);
  return out;
}

// Calls `write(field, first)` for each field the record's text holds, in declaration order;
// false when it holds none.
template <class T, class Write>
bool for_each_written_field(const T& v, Write&& write) {
  bool first = true;
  for (const Field<T>& f : T::record().fields()) {
    if (f.presence == Presence::flatten) std::abort();
    if (f.presence == Presence::optional && f.absent == Absent::omit && !f.ops->has_value(v)) continue;
    write(f, first);
    first = false;
  }
  return !first;
}

template <class T, class Given>
std::string encode_json_text_with(const T& v, Given&& given, std::size_t reserve = 0) {
  std::string out;
  out.reserve(reserve);
  out += '{';
  for_each_written_field(v, [&](const Field<T>& f, bool first) {
    if (!first) out += ',';
    append_json_string(out, f.key);
    out += ':';
    if (!given(std::string_view(f.key), out)) f.ops->append_text(v, out);
  });
  out += '}';
  return out;
}

template <class T, class Given>
std::string encode_pretty_json_with(const T& v, Given&& given, std::size_t reserve = 0) {
  std::string out;
  out.reserve(reserve);
  out += '{';
  const bool any = for_each_written_field(v, [&](const Field<T>& f, bool first) {
    if (!first) out += ',';
    out += "\n  ";
    append_json_string(out, f.key);
    out += ": ";
    if (!given(std::string_view(f.key), out)) f.ops->append_pretty_text(v, out, 1);
  });
  if (!any) return "{}";
  out += "\n}";
  return out;
}

}  // namespace infra::codec
