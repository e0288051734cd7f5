#pragma once
// The input side of the record codec: one interface over a JSON value, a parsed JSON text and a
// YAML document, and the context that builds the decoding messages.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/json_reader.h"
#include "infra/result.h"

namespace infra::codec {

// What kind of value a node is. A YAML plain scalar is classified by the YAML 1.2 core schema.
enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Mapping };

using Handle = const void*;
inline constexpr std::uint64_t kNoPos = ~std::uint64_t{0};

// A non-owning reference to a callable, for callbacks that do not outlive the call.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
    requires(!std::same_as<std::remove_cvref_t<F>, FunctionRef>)
  FunctionRef(F&& f)
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

struct MemberRef {
  std::string_view key;
  bool key_is_text = true;  // false for a YAML sequence or mapping used as a key
  Handle key_node = nullptr;
  Handle value = nullptr;
  std::uint64_t key_pos = kNoPos;
};

class Input {
 public:
  virtual ~Input() = default;
  virtual Kind kind(Handle n) const = 0;
  virtual bool boolean(Handle n) const = 0;
  virtual std::uint64_t unsigned_value(Handle n) const = 0;
  virtual std::int64_t signed_value(Handle n) const = 0;
  virtual double float_value(Handle n) const = 0;  // any number
  virtual std::string_view string_value(Handle n) const = 0;  // Kind::String
  // The text a text field takes from the node: a JSON string only; any YAML scalar as spelt.
  virtual std::optional<std::string_view> text(Handle n) const = 0;
  // A YAML key with nothing after it, which reads as an empty list or mapping where one belongs.
  virtual bool empty_plain(Handle) const { return false; }
  virtual std::size_t size(Handle sequence) const = 0;
  virtual Handle element(Handle sequence, std::size_t i) const = 0;
  // Members in input order (text order, repeated keys included, where the input has one).
  virtual Status for_each_member(Handle mapping, FunctionRef<Status(const MemberRef&)> fn) const = 0;
  // The node as a free value (a YAML mapping's repeated keys: the later wins).
  virtual Result<json> to_json(Handle n) const = 0;
  // The node itself where the input is a JSON tree (a value or a parsed text), else nullptr.
  virtual const json* json_node(Handle) const { return nullptr; }
  // The same where the input is a tree that keeps its member order (an MCP message).
  virtual const ordered_json* ordered_json_node(Handle) const { return nullptr; }

  // Whether an array may stand for a record (JSON only).
  virtual bool allows_positional() const { return true; }
  // Whether an array longer than its record fails with "trailing characters" (JSON text).
  virtual bool reports_trailing_characters() const { return false; }
  // Whether messages start with the path of the offending field (YAML).
  virtual bool prefixes_path() const { return false; }

  // Positions for messages; kNoPos where the input has none.
  virtual std::uint64_t value_pos(Handle) const { return kNoPos; }
  virtual std::uint64_t start_pos(Handle) const { return kNoPos; }
  virtual std::uint64_t end_pos(Handle) const { return kNoPos; }
  // " at line L column C", or nothing.
  virtual std::string locate(std::uint64_t) const { return {}; }
};

// The scalars and sequences of a JSON tree, of either key order: what a value input reads the
// same way whichever tree it stands on.
template <class J>
class JsonTreeInput : public Input {
 public:
  Kind kind(Handle n) const override {
    const J& v = node(n);
    switch (v.type()) {
      case J::value_t::null: return Kind::Null;
      case J::value_t::boolean: return Kind::Bool;
      case J::value_t::number_unsigned: return Kind::Unsigned;
      // Values built in code hold small non-negative integers as signed.
      case J::value_t::number_integer:
        return v.template get_ref<const typename J::number_integer_t&>() >= 0 ? Kind::Unsigned : Kind::Signed;
      case J::value_t::number_float: return Kind::Float;
      case J::value_t::string: return Kind::String;
      case J::value_t::array: return Kind::Sequence;
      case J::value_t::object: return Kind::Mapping;
      default: return Kind::Null;
    }
  }
  bool boolean(Handle n) const override { return node(n).template get_ref<const typename J::boolean_t&>(); }
  std::uint64_t unsigned_value(Handle n) const override {
    const J& v = node(n);
    if (v.is_number_unsigned()) return v.template get_ref<const typename J::number_unsigned_t&>();
    return static_cast<std::uint64_t>(v.template get_ref<const typename J::number_integer_t&>());
  }
  std::int64_t signed_value(Handle n) const override {
    const J& v = node(n);
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      return v.template get_ref<const typename J::number_integer_t&>();
    }
    return static_cast<std::int64_t>(v.template get_ref<const typename J::number_unsigned_t&>());
  }
  double float_value(Handle n) const override {
    const J& v = node(n);
    if (v.is_number_float()) return v.template get_ref<const typename J::number_float_t&>();
    if (v.is_number_unsigned()) return static_cast<double>(v.template get_ref<const typename J::number_unsigned_t&>());
    return static_cast<double>(v.template get_ref<const typename J::number_integer_t&>());
  }
  std::string_view string_value(Handle n) const override {
    return node(n).template get_ref<const typename J::string_t&>();
  }
  std::optional<std::string_view> text(Handle n) const override {
    const J& v = node(n);
    if (!v.is_string()) return std::nullopt;
    return std::string_view(v.template get_ref<const typename J::string_t&>());
  }
  std::size_t size(Handle n) const override { return node(n).size(); }
  Handle element(Handle n, std::size_t i) const override {
    return &node(n).template get_ref<const typename J::array_t&>()[i];
  }

 protected:
  static const J& node(Handle n) { return *static_cast<const J*>(n); }
};

// A JSON value (params, a command's argument): no positions, keys in sorted order.
class ValueInput : public JsonTreeInput<json> {
 public:
  Status for_each_member(Handle n, FunctionRef<Status(const MemberRef&)> fn) const override;
  Result<json> to_json(Handle n) const override;
  const json* json_node(Handle n) const override { return static_cast<const json*>(n); }
};

// A parsed JSON text: members in text order with repeated keys, and positions.
class DocumentInput final : public ValueInput {
 public:
  explicit DocumentInput(const JsonDocument& doc) : doc_(doc) {}
  Status for_each_member(Handle n, FunctionRef<Status(const MemberRef&)> fn) const override;
  bool reports_trailing_characters() const override { return true; }
  std::uint64_t value_pos(Handle n) const override;
  std::uint64_t start_pos(Handle n) const override;
  std::uint64_t end_pos(Handle n) const override;
  std::string locate(std::uint64_t pos) const override;

 private:
  const JsonDocument& doc_;
};

// How "invalid type" names the value it met: "integer `5`", "string \"a\"", "null", "map"...;
// with `quoted` false a scalar by its type alone ("integer", "string").
std::string describe(const Input& in, Handle n, bool quoted = true);

// How null reads for a field that may be left out.
enum class Nulls : std::uint8_t {
  as_declared,  // files, stored records, peers' answers: null stands for none only where the
                // field is optional
  as_missing,   // requests (params, tool arguments, request bodies): null is a missing key
                // wherever a key may be missing, unless the field refuses it
};

// Carries the input and the path of the field being read; builds the messages.
class DecodeContext {
 public:
  explicit DecodeContext(const Input& in, Nulls nulls = Nulls::as_declared) : in(in), nulls(nulls) {}
  const Input& in;
  const Nulls nulls;

  void push(std::string_view key) { path_.push_back({key, 0, false}); }
  void push(std::size_t index) { path_.push_back({{}, index, true}); }
  void pop() { path_.pop_back(); }

  // Fails with message at pos; remembers the path of the field being read.
  Status fail(std::string message, std::uint64_t pos);
  Status invalid_type(Handle n, std::string_view expected);
  Status invalid_value(Handle n, std::string_view expected);

  // "steps[0].id"; empty at the top level. Set by the first failure.
  const std::string& error_path() const { return error_path_; }

  // While one lives, the values met are named by their type alone (see values_unquoted).
  class UnquotedValues {
   public:
    explicit UnquotedValues(DecodeContext& ctx) : ctx_(ctx) { ++ctx_.unquoted_; }
    ~UnquotedValues() { --ctx_.unquoted_; }
    UnquotedValues(const UnquotedValues&) = delete;
    UnquotedValues& operator=(const UnquotedValues&) = delete;

   private:
    DecodeContext& ctx_;
  };

 private:
  struct Segment {
    std::string_view key;
    std::size_t index;
    bool is_index;
  };
  std::string path_text() const;
  std::vector<Segment> path_;
  std::string error_path_;
  int unquoted_ = 0;
};

}  // namespace infra::codec
