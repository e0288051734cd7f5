/*
 * Walks a JSON tree and appends its text to a string, keeping the open containers on a heap stack
 * so that deep nesting costs no call stack. The functions that take a JSON value differ only in
 * its type, the pretty flag and the starting depth they hand to write. write emits brackets,
 * commas and line breaks and passes scalars to append_scalar; strings and object keys both end in
 * append_json_string. The stack holds pointers and iterators into the tree, so the tree must stay
 * unchanged until write returns.
 */
#include "infra/codec/json_writer.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "infra/codec/number.h"
#include "infra/codec/unicode.h"

namespace infra::codec {
namespace {

template <class J>
void append_scalar(std::string& out, const J& v) {
  // The longest 64-bit integer text, -9223372036854775808, has 20 characters, so to_chars always
  // fits and its error code needs no check.
  char buf[32];
  switch (v.type()) {
    case J::value_t::null:
      out += "null";
      break;
    case J::value_t::boolean:
      out += v.template get_ref<const typename J::boolean_t&>() ? "true" : "false";
      break;
    case J::value_t::number_integer: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get_ref<const typename J::number_integer_t&>());
      out.append(buf, r.ptr);
      break;
    }
    case J::value_t::number_unsigned: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.template get_ref<const typename J::number_unsigned_t&>());
      out.append(buf, r.ptr);
      break;
    }
    case J::value_t::number_float: {
      double d = v.template get_ref<const typename J::number_float_t&>();
      if (std::isfinite(d)) {
        append_f64(out, d);
      } else {
        out += "null";
      }
      break;
    }
    case J::value_t::string:
      append_json_string(out, v.template get_ref<const typename J::string_t&>());
      break;
    case J::value_t::binary:
    case J::value_t::discarded:
    default:
      out += "null";
      break;
  }
}

// One open container on the writer's own stack.
template <class J>
struct Frame {
  const J* node;
  // Only the iterator that matches the node's kind is used; the other stays value-initialized.
  typename J::object_t::const_iterator member;
  typename J::array_t::const_iterator element;
  bool first = true;
};

inline void newline(std::string& out, int pretty, std::size_t depth) {
  if (pretty) {
    out += '\n';
    out.append(depth * 2, ' ');
  }
}

// `base`: how many levels down a pretty value stands in its enclosing text.
template <class J>
void write(std::string& out, const J& root, int pretty, std::size_t base = 0) {
  std::vector<Frame<J>> stack;
  // Writes a scalar or empty container whole; opens any other container and pushes its frame.
  auto visit = [&](const J& v) {
    if (v.is_object()) {
      const auto& obj = v.template get_ref<const typename J::object_t&>();
      if (obj.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      stack.push_back({&v, obj.begin(), {}, true});
    } else if (v.is_array()) {
      const auto& arr = v.template get_ref<const typename J::array_t&>();
      if (arr.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      stack.push_back({&v, {}, arr.begin(), true});
    } else {
      append_scalar(out, v);
    }
  };
  visit(root);
  while (!stack.empty()) {
    Frame<J>& f = stack.back();
    // Taken before any pop, so it counts the container being worked on. With base 0 and {"a":[1]}
    // in pretty form, the key stands at depth 1 (2 spaces), the 1 at depth 2 (4 spaces), and the
    // closing ] at depth 2 - 1 (2 spaces).
    const std::size_t depth = base + stack.size();
    if (f.node->is_object()) {
      const auto& obj = f.node->template get_ref<const typename J::object_t&>();
      if (f.member == obj.end()) {
        stack.pop_back();
        newline(out, pretty, depth - 1);
        out += '}';
        continue;
      }
      if (!f.first) out += ',';
      f.first = false;
      newline(out, pretty, depth);
      append_json_string(out, f.member->first);
      out += pretty ? ": " : ":";
      const J& child = f.member->second;
      // The step past this child has to come before visit: a push there may move the stack's
      // storage and leave f dangling. child refers into the tree and stays valid.
      ++f.member;
      visit(child);  // may invalidate f
    } else {
      const auto& arr = f.node->template get_ref<const typename J::array_t&>();
      if (f.element == arr.end()) {
        stack.pop_back();
        newline(out, pretty, depth - 1);
        out += ']';
        continue;
      }
      if (!f.first) out += ',';
      f.first = false;
      newline(out, pretty, depth);
      const J& child = *f.element;
      ++f.element;
      visit(child);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // A long text gets room at once for itself, some escapes and the rest of the enclosing text:
  // a text that outgrows its room is copied whole, both copies held while it is. Room never
  // written is never touched.
  constexpr std::size_t kLongText = 64 * 1024;
  if (text.size() >= kLongText) {
    // For an 80000-byte text and an empty out this is 80000 + 10000 + 4096 = 94096 bytes. It is an
    // estimate: with more escapes than that the string still grows as usual.
    const std::size_t room = out.size() + text.size() + text.size() / 8 + 4096;
    if (room > out.capacity()) out.reserve(room);
  }
  out += '"';
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Copy a run of bytes that need nothing.
    const char* run = p;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p;
    }
    out.append(run, p);
    if (p >= end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const char* start = p;
      // decode_utf8 moves p itself, also when it reports an ill-formed sequence; the loop relies
      // on that to get past the bad bytes.
      if (decode_utf8(p, end) == kInvalidScalar) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(start, p);
      }
      continue;
    }
    ++p;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
  }
  out += '"';
}

void append_compact(std::string& out, const nlohmann::json& value) { write(out, value, 0); }
void append_compact(std::string& out, const nlohmann::ordered_json& value) { write(out, value, 0); }

std::string to_compact(const nlohmann::json& value) {
  std::string out;
  write(out, value, 0);
  return out;
}
std::string to_compact(const nlohmann::ordered_json& value) {
  std::string out;
  write(out, value, 0);
  return out;
}
std::string to_pretty(const nlohmann::json& value) {
  std::string out;
  write(out, value, 1);
  return out;
}
std::string to_pretty(const nlohmann::ordered_json& value) {
  std::string out;
  write(out, value, 1);
  return out;
}

// depth becomes write's base: at depth 1 members get 4 spaces and the closing bracket 2, while the
// opening bracket goes where out ends.
void append_pretty_at(std::string& out, const nlohmann::ordered_json& value, std::size_t depth) {
  write(out, value, 1, depth);
}

}  // namespace infra::codec
