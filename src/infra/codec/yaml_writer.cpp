/*
 * Turns a JSON value into block-style YAML by walking it and appending to a single string. run
 * picks the entry point: block for a non-empty container, value_after for the rest. block writes
 * each key or dash, then either recurses or lets value_after finish the line with a scalar, a
 * literal block or, too deep down, a flow collection. Whoever writes a value also ends its line,
 * so the next entry starts at column zero and indents itself.
 */
#include "infra/codec/yaml_writer.h"

#include <charconv>
#include <string_view>

#include "infra/codec/json_writer.h"
#include "infra/codec/yaml_scalar.h"

namespace infra::codec {
namespace {

// The root has depth 0, so block writes depths 0 to 511 and a non-empty container at 512 goes to
// append_compact; this also bounds the recursion of block.
constexpr int kMaxEmitDepth = 512;

template <class J>
class Emitter {
 public:
  std::string run(const J& v) {
    if (is_block(v)) {
      block(v, 0, false, 0);
    } else {
      value_after(v, 0, 0, /*after_key=*/false);
    }
    return std::move(out_);
  }

 private:
  // Empty containers are left out, since block would write nothing for them; scalar gives them []
  // or {}.
  static bool is_block(const J& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

  void indent(int n) { out_.append(static_cast<std::size_t>(n), ' '); }

  void scalar(const J& v) {
    // The longest 64-bit decimal, sign included, has 20 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    char buf[32];
    switch (v.type()) {
      case J::value_t::null: out_ += "null"; break;
      case J::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; break;
      case J::value_t::number_integer: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
        out_.append(buf, r.ptr);
        break;
      }
      case J::value_t::number_unsigned: {
        auto r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
        out_.append(buf, r.ptr);
        break;
      }
      case J::value_t::number_float: append_yaml_float(out_, v.template get<double>()); break;
      case J::value_t::string: {
        const auto& s = v.template get_ref<const typename J::string_t&>();
        append_yaml_text(out_, s, scan_yaml_text(s));
        break;
      }
      case J::value_t::array: out_ += "[]"; break;
      case J::value_t::object: out_ += "{}"; break;
      // Binary and discarded values land here.
      default: out_ += "null"; break;
    }
  }

  // The header tells the reader which final line feeds to keep: "a" gets |-, "a\n" gets | and
  // "a\n\n" gets |+. The body is written without them, its last line gets one, and the closing
  // loop adds the other trailing - 1.
  void literal(std::string_view s, int content_indent) {
    std::size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    std::string_view body = s.substr(0, s.size() - trailing);
    out_ += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
    out_ += '\n';
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = body.find('\n', start);
      std::string_view line = body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      if (!line.empty()) {
        indent(content_indent);
        out_ += line;
      }
      out_ += '\n';
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    for (std::size_t i = 1; i < trailing; ++i) out_ += '\n';
  }

  // Writes a value that follows "key:" or "-" on the current line, and ends the line.
  void value_after(const J& v, int indent_of_parent, int depth, bool after_key) {
    if (is_block(v) && depth >= kMaxEmitDepth) {
      // Past any depth a reader accepts: keep the text valid as a flow collection.
      out_ += after_key ? " " : "";
      append_compact(out_, v);
      out_ += '\n';
      return;
    }
    if (v.is_string()) {
      const auto& s = v.template get_ref<const typename J::string_t&>();
      const YamlTextScan t = scan_yaml_text(s);
      if (yaml_literal_ok(s, t)) {
        if (after_key) out_ += ' ';
        literal(s, indent_of_parent + 2);
        return;
      }
    }
    if (after_key) out_ += ' ';
    scalar(v);
    out_ += '\n';
  }

  void key(const std::string& k, int ind, bool inline_first) {
    const YamlTextScan t = scan_yaml_text(k);
    std::string text;
    // A key has to stay on one line, so a line feed in it is escaped in double quotes.
    if (t.newline || t.escapes || !t.valid) {
      append_yaml_double_quoted(text, k);
    } else {
      append_yaml_text(text, k, t);
    }
    if (!inline_first) indent(ind);
    // A reader takes at most 1024 characters as an implicit key.
    if (text.size() > 1000) {
      out_ += "? ";
      out_ += text;
      out_ += '\n';
      // The colon must stand in the column of the question mark, even when that one followed a
      // dash.
      indent(ind);
      out_ += ':';
    } else {
      out_ += text;
      out_ += ':';
    }
  }

  // A non-empty mapping or sequence at indentation ind; inline_first: the cursor already stands
  // where its first line's content begins (after "- ").
  void block(const J& v, int ind, bool inline_first, int depth) {
    bool first = true;
    if (v.is_object()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key(), ind, first && inline_first);
        first = false;
        const J& val = it.value();
        if (is_block(val) && depth + 1 < kMaxEmitDepth) {
          out_ += '\n';
          // A sequence under a key stands at the key's own indentation.
          block(val, val.is_array() ? ind : ind + 2, false, depth + 1);
        } else {
          value_after(val, ind, depth + 1, true);
        }
      }
    } else {
      for (const J& item : v) {
        if (!(first && inline_first)) indent(ind);
        first = false;
        out_ += '-';
        if (is_block(item) && depth + 1 < kMaxEmitDepth) {
          out_ += ' ';
          // The dash and space take two columns, so [{"a":1,"b":2}] gives "- a: 1" and then "b: 2"
          // indented by two.
          block(item, ind + 2, true, depth + 1);
        } else {
          value_after(item, ind, depth + 1, true);
        }
      }
    }
  }

  std::string out_;
};

}  // namespace

std::string to_yaml(const nlohmann::ordered_json& value) { return Emitter<nlohmann::ordered_json>().run(value); }
std::string to_yaml(const nlohmann::json& value) { return Emitter<nlohmann::json>().run(value); }

}  // namespace infra::codec
