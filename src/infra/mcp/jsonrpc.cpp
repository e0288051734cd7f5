/*
 * Turns JSON text into checked JSON-RPC messages and messages back into compact JSON. Reading has
 * two stages: parse_text makes a Value or a kParseError failure, then read_owned checks its shape
 * and sorts it into a request, notification, result or error, or fails with kInvalidRequest.
 * read_message and read_value refuse an array, while read_body hands one back unexamined as a
 * Batch for read_batch to check. Failures come back as values of the variant, and no state is kept
 * between calls.
 */
#include "infra/mcp/jsonrpc.h"

#include <cmath>

#include "infra/codec/json_reader.h"
#include "infra/codec/json_writer.h"
#include "infra/mcp/value_reader.h"

namespace infra::mcp::jsonrpc {
namespace {

ReadFailure invalid(std::string why) { return {kInvalidRequest, "Invalid Request: " + why}; }

// The largest integer a double holds exactly with every integer below it.
constexpr double kLargestExactInteger = 9007199254740991.0;

// `id` as an id, or none. A number written with a fraction or an exponent ("1.0", "1e0") that
// is a whole number a double holds exactly is that integer: JSON libraries of languages with
// one number type write ids so, and the protocol's SDK reads them so.
std::optional<Value> id_of(const Value& id) {
  if (id.is_string() || id.is_number_integer() || id.is_number_unsigned()) return id;
  if (!id.is_number_float()) return std::nullopt;
  const double number = id.get<double>();
  // The comparison is negated so that a NaN fails it too. "3.0" becomes 3; 1.5 has a fraction and
  // 1e16 is past the bound, so both give none. The bound also keeps the cast below within
  // std::int64_t.
  if (!(std::fabs(number) <= kLargestExactInteger) || std::trunc(number) != number) return std::nullopt;
  return Value(static_cast<std::int64_t>(number));
}

// Moves `params` out of `object`. None has two meanings, no such member or a refused one, so the
// caller must look at `failure` before using the result. An explicit null is refused, not taken as
// absent.
std::optional<Value> params_of(Value& object, std::optional<ReadFailure>& failure) {
  auto it = object.find("params");
  if (it == object.end()) return std::nullopt;
  if (!it->is_object() && !it->is_array()) {
    failure = invalid("params must be an object");
    return std::nullopt;
  }
  return std::move(*it);
}

// read_value of a value it may take apart: the message's parts are moved out of it, so a large
// answer is not copied.
std::variant<Message, ReadFailure> read_owned(Value value) {
  // An array inside a batch ends here as well, so batches do not nest.
  if (value.is_array()) return ReadFailure{kInvalidRequest, kBatchesNotSupported};
  if (!value.is_object()) return invalid("expected a JSON-RPC message object");
  auto version = value.find("jsonrpc");
  if (version == value.end() || !version->is_string() || *version != "2.0") {
    return invalid("jsonrpc must be \"2.0\"");
  }
  auto id = value.find("id");
  const bool has_id = id != value.end();
  // A method decides the kind first: an object that also holds a result or an error is still read
  // as a request or notification, and those members are ignored.
  if (auto method = value.find("method"); method != value.end()) {
    if (!method->is_string()) return invalid("method must be a string");
    std::optional<ReadFailure> failure;
    std::optional<Value> params = params_of(value, failure);
    if (failure) return *failure;
    // Only a missing id makes a notification. "id": null counts as present, and id_of then refuses
    // it.
    if (!has_id) return Message{Notification{method->get<std::string>(), std::move(params)}};
    std::optional<Value> request_id = id_of(*id);
    if (!request_id) return invalid("id must be a string or an integer");
    return Message{Request{std::move(*request_id), method->get<std::string>(), std::move(params)}};
  }
  auto res = value.find("result");
  auto err = value.find("error");
  if (res != value.end() && err != value.end()) return invalid("result and error together");
  // Left empty for a missing id and for an unusable one alike; the error branch needs `has_id` and
  // the id itself to tell these apart.
  std::optional<Value> answer_id = has_id ? id_of(*id) : std::nullopt;
  if (res != value.end()) {
    if (!answer_id) return invalid("id must be a string or an integer");
    return Message{Result{std::move(*answer_id), std::move(*res)}};
  }
  if (err != value.end()) {
    // Unlike a result, an error may carry a null id, but the member must be there: a missing id or
    // one such as true is refused.
    if (!has_id || !(id->is_null() || answer_id)) return invalid("id must be a string or an integer");
    auto code = err->is_object() ? err->find("code") : err->end();
    auto text = err->is_object() ? err->find("message") : err->end();
    if (!err->is_object() || code == err->end() || !code->is_number_integer() ||
        text == err->end() || !text->is_string()) {
      return invalid("error must hold an integer code and a message");
    }
    ErrorObject object{code->get<std::int64_t>(), std::move(text->get_ref<std::string&>()), std::nullopt};
    if (auto data = err->find("data"); data != err->end()) object.data = std::move(*data);
    // An empty `answer_id` can only mean a null id by now, so null is what the message keeps.
    return Message{Error{answer_id ? std::move(*answer_id) : Value(nullptr), std::move(object)}};
  }
  return invalid("expected a method, a result or an error");
}

// The value of a message's text, or its parse error: a syntax error, a number beyond a double's
// range or too deep a nesting.
std::variant<Value, ReadFailure> parse_text(std::string_view text, codec::TextRules rules) {
  // Owns the cleaned text that `text` is pointed at below, so it has to live until parse_value
  // returns.
  std::optional<std::string> clean;
  if (rules == codec::TextRules::peer) clean = codec::clean_peer_json(text);
  if (clean) text = *clean;
  infra::Result<Value> value = parse_value(text, kMaxDepth);
  if (!value.ok()) return ReadFailure{kParseError, "Parse error: " + value.error().message()};
  return std::move(*value);
}

}  // namespace

std::variant<Message, ReadFailure> read_message(std::string_view text, codec::TextRules rules) {
  auto value = parse_text(text, rules);
  if (auto* failure = std::get_if<ReadFailure>(&value)) return std::move(*failure);
  return read_owned(std::get<Value>(std::move(value)));
}

std::variant<Message, Batch, ReadFailure> read_body(std::string_view text, codec::TextRules rules) {
  auto value = parse_text(text, rules);
  if (auto* failure = std::get_if<ReadFailure>(&value)) return std::move(*failure);
  Value& read = std::get<Value>(value);
  if (!read.is_array()) {
    auto message = read_owned(std::move(read));
    if (auto* failure = std::get_if<ReadFailure>(&message)) return std::move(*failure);
    return std::get<Message>(std::move(message));
  }
  // The elements are moved out unchecked, so a Batch may still be empty, too long or hold things
  // that are not messages.
  return Batch{std::move(read.get_ref<Value::array_t&>())};
}

// All or nothing: the first element that is not a message fails the whole batch, and the messages
// read before it are dropped.
std::variant<std::vector<Message>, ReadFailure> read_batch(Batch batch) {
  if (batch.elements.empty()) return invalid("empty batch");
  // Checked before any element is read; exactly kMaxBatch elements still pass.
  if (batch.elements.size() > kMaxBatch) {
    return invalid("Batch must not exceed " + std::to_string(kMaxBatch) + " messages");
  }
  std::vector<Message> messages;
  messages.reserve(batch.elements.size());
  for (Value& element : batch.elements) {
    auto message = read_owned(std::move(element));
    if (auto* failure = std::get_if<ReadFailure>(&message)) return std::move(*failure);
    messages.push_back(std::get<Message>(std::move(message)));
  }
  return messages;
}

// The by-value parameter of read_owned takes a copy, so the caller's value stays whole while the
// copy is taken apart.
std::variant<Message, ReadFailure> read_value(const Value& value) { return read_owned(value); }

Value to_value(const Message& message) {
  Value out = Value::object();
  out["jsonrpc"] = "2.0";
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Request>) {
          out["id"] = m.id;
          out["method"] = m.method;
          // Absent params leave the key out instead of writing null, which params_of would refuse
          // on reading back.
          if (m.params) out["params"] = *m.params;
        } else if constexpr (std::is_same_v<T, Notification>) {
          out["method"] = m.method;
          if (m.params) out["params"] = *m.params;
        } else if constexpr (std::is_same_v<T, Result>) {
          out["id"] = m.id;
          out["result"] = m.result;
        } else {
          // Error is the one kind left here; its id may be null and is then written as "id": null.
          out["id"] = m.id;
          Value e = Value::object();
          e["code"] = m.error.code;
          e["message"] = m.error.message;
          if (m.error.data) e["data"] = *m.error.data;
          out["error"] = std::move(e);
        }
      },
      message);
  return out;
}

std::string write(const Message& message) { return codec::to_compact(to_value(message)); }

// The view points into `message` and must not outlive it. Results and errors give an empty view,
// but so does a request whose method is "", which read_owned accepts.
std::string_view method_of(const Message& message) {
  if (const auto* r = std::get_if<Request>(&message)) return r->method;
  if (const auto* n = std::get_if<Notification>(&message)) return n->method;
  return {};
}

}  // namespace infra::mcp::jsonrpc
