#include "infra/mcp/value_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace infra::mcp {

using Value = nlohmann::ordered_json;

namespace {

constexpr const char* kTooDeep = "recursion limit exceeded";

// The parser's events built into a tree, as its own tree builder does, strings moved.
class Builder {
 public:
  using string_t = Value::string_t;

  explicit Builder(int max_depth) : max_depth_(static_cast<std::size_t>(max_depth)) {}

  bool null() { return add(Value(nullptr)); }
  bool boolean(bool v) { return add(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return add(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return add(Value(v)); }
  bool number_float(Value::number_float_t v, const string_t&) { return add(Value(v)); }
  bool string(string_t& v) { return add(Value(std::move(v))); }
  bool binary(Value::binary_t& v) { return add(Value(std::move(v))); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool key(string_t& k) {
    if (too_deep()) return false;
    member_ = &(*stack_.back())[std::move(k)];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at ..." reads better without the tag.
    std::string what = e.what();
    if (auto pos = what.find("] "); pos != std::string::npos) what.erase(0, pos + 2);
    error_ = std::move(what);
    return false;
  }

  Value& root() { return root_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  bool too_deep() {
    if (stack_.size() <= max_depth_) return false;
    error_ = kTooDeep;
    return true;
  }
  // Puts `v` where the text has it; the place it took.
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool add(Value&& v) {
    if (too_deep()) return false;
    place(std::move(v));
    return true;
  }
  bool open(Value&& v) {
    if (too_deep()) return false;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::size_t max_depth_;
  Value root_;
  std::vector<Value*> stack_;  // the open arrays and objects, innermost last
  Value* member_ = nullptr;    // the member the next value of the innermost object goes to
  std::optional<std::string> error_;
};

}  // namespace

Result<Value> parse_value(std::string_view text, int max_depth) {
  Builder builder(max_depth);
  if (!Value::sax_parse(text.begin(), text.end(), &builder)) {
    return AppError::invalid_params(builder.error().value_or("parse error"));
  }
  return std::move(builder.root());
}

}  // namespace infra::mcp
