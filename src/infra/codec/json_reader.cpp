#include "infra/codec/json_reader.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>

#include "infra/bound.h"
#include "infra/codec/number.h"
#include "infra/codec/unicode.h"
#include "infra/codec/shape.h"

namespace infra::codec {

// The reader's fixed message texts.
namespace msg {
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";
}  // namespace msg

JsonDocument::JsonDocument() : root_(std::make_unique<json>()) {}

JsonDocument::~JsonDocument() {
  if (root_) dismantle(*root_);
  for (json& value : replaced_) dismantle(value);
}

const JsonDocument::Span* JsonDocument::span(const json& node) const {
  auto it = spans_.find(&node);
  return it == spans_.end() ? nullptr : &it->second;
}

std::span<const JsonDocument::Member> JsonDocument::members(const json& object) const {
  const Span* s = span(object);
  if (s == nullptr || s->member_count == 0) return {};
  return std::span<const Member>(members_.data() + s->first_member, s->member_count);
}

TextPosition JsonDocument::position(std::size_t offset) const {
  if (offset > text_.size()) offset = text_.size();
  TextPosition pos{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  // A byte's column counts it; the end of input counts the bytes of its last line.
  pos.column = offset - line_start + (offset < text_.size() ? 1 : 0);
  return pos;
}

std::string JsonDocument::at(std::string_view message, std::size_t offset) const {
  TextPosition p = position(offset);
  std::string out(message);
  out += " at line ";
  out += std::to_string(p.line);
  out += " column ";
  out += std::to_string(p.column);
  return out;
}

class JsonParser {
 public:
  // A document with positions keeps its text (its positions are read from it); a free value
  // is read from the caller's text, which lasts as long as the parse, and the text is copied
  // only for the position in an error message.
  static Result<JsonDocument> parse(std::string_view text, bool track, const JsonReadOptions& options = {}) {
    JsonDocument doc;
    if (track) doc.text_.assign(text);
    const std::string_view read = track ? std::string_view(doc.text_) : text;
    CORVANE_RETURN_IF_ERROR(JsonParser(doc, track, read, options).run());
    return doc;
  }
  // Reads a text without building anything of it.
  static bool check(std::string_view text) {
    JsonDocument doc;
    JsonParser parser(doc, false, text, {});
    parser.build_ = false;
    return parser.run().ok();
  }
  // The same with positions, for a text the document takes over.
  static Result<JsonDocument> parse_owned(std::string text, const JsonReadOptions& options) {
    JsonDocument doc;
    doc.text_ = std::move(text);
    CORVANE_RETURN_IF_ERROR(JsonParser(doc, true, doc.text_, options).run());
    return doc;
  }

 private:
  // The spans of a text's nodes are reserved for at most this many at once: a large text (a
  // sparse file, say) must not cost a table by its size before its first byte is read.
  static constexpr std::size_t kReservedSpans = 1 << 16;

  JsonParser(JsonDocument& doc, bool track, std::string_view text, const JsonReadOptions& options)
      : doc_(doc), track_(track), root_shape_(options.shape), max_cost_(options.max_cost),
        value_cost_(track ? 2 * kJsonValueCost : kJsonValueCost) {
    begin_ = text.data();
    p_ = begin_;
    end_ = begin_ + text.size();
    if (track_) doc_.spans_.reserve(std::min(text.size() / 16, kReservedSpans) + 16);
  }

  Status run() {
    skip_ws();
    if (p_ == end_) return fail_eof(msg::kEofValue);
    JsonDocument::Span span;
    if (!value(build_ ? doc_.root_.get() : nullptr, span, root_shape_)) return error();
    if (track_) doc_.spans_[doc_.root_.get()] = span;
    skip_ws();
    if (p_ != end_) {
      fail(msg::kTrailingCharacters);
      return error();
    }
    return ok_status();
  }

  // --- errors -------------------------------------------------------------------------------
  bool fail(const char* message) { return fail_at(message, static_cast<std::size_t>(p_ - begin_)); }
  bool fail_at(const char* message, std::size_t offset) {
    error_ = message;
    error_offset_ = offset;
    return false;
  }
  bool fail_eof_bool(const char* message) {
    return fail_at(message, static_cast<std::size_t>(end_ - begin_));
  }
  Status fail_eof(const char* message) {
    fail_eof_bool(message);
    return error();
  }
  AppError error() const {
    if (!track_) doc_.text_.assign(begin_, static_cast<std::size_t>(end_ - begin_));
    return AppError::invalid_params(doc_.at(error_, error_offset_));
  }

  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  // Counts what was built; false past the bound, at the value that passed it.
  bool charge(std::size_t bytes, std::size_t at) {
    cost_ += bytes;
    if (max_cost_ == 0 || cost_ <= max_cost_) return true;
    held_message_ = exceeds_message(kJsonHeld, max_cost_);
    return fail_at(held_message_.c_str(), at);
  }

  // --- shapes -------------------------------------------------------------------------------
  static const YamlShape* call(const YamlShape* (*fn)()) { return fn != nullptr ? fn() : nullptr; }
  // The shape of an array's elements: a list's element shape; anything else is built whole.
  static const YamlShape* element_shape(const YamlShape* shape) {
    return shape != nullptr && shape->form == YamlShape::Form::sequence ? call(shape->element) : nullptr;
  }

  // --- values -------------------------------------------------------------------------------
  // Parses the value at p_ (not at end) into *out, built as `shape` says; span gets its extent
  // and members. With out null the value is only read: its syntax and nesting count, nothing
  // is built, tracked or charged.
  bool value(json* out, JsonDocument::Span& span, const YamlShape* shape) {
    span.start = offset();
    if (out != nullptr && !charge(value_cost_, span.start)) return false;
    switch (*p_) {
      case '{':
        if (!object(out, span, shape)) return false;
        break;
      case '[':
        if (!array(out, shape)) return false;
        break;
      case '"': {
        if (out == nullptr) {
          if (!string(nullptr)) return false;
          break;
        }
        std::string s;
        if (!string(&s)) return false;
        if (!charge(s.size(), span.start)) return false;
        *out = std::move(s);
        break;
      }
      case 't':
        if (!literal("true")) return false;
        if (out != nullptr) *out = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        if (out != nullptr) *out = false;
        break;
      case 'n':
        if (!literal("null")) return false;
        if (out != nullptr) *out = nullptr;
        break;
      default:
        if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) {
          if (!number(out)) return false;
          break;
        }
        return fail(msg::kExpectedValue);
    }
    span.end = offset() - 1;
    return true;
  }

  bool literal(const char* word) {
    ++p_;
    for (const char* w = word + 1; *w; ++w, ++p_) {
      if (p_ == end_) return fail_eof_bool(msg::kEofValue);
      if (*p_ != *w) return fail(msg::kExpectedIdent);
    }
    return true;
  }

  bool enter() {
    if (++depth_ > kMaxDepth) return fail(msg::kRecursionLimit);
    return true;
  }

  bool array(json* out, const YamlShape* shape) {
    if (!enter()) return false;
    ++p_;
    json::array_t* arr = nullptr;
    if (out != nullptr) {
      *out = json::array();
      arr = &out->get_ref<json::array_t&>();
    }
    const YamlShape* element = element_shape(shape);
    const bool tracked = track_ && arr != nullptr;
    // Elements move while the vector grows: their spans are recorded once it is complete.
    const std::size_t mark = pending_.size();
    skip_ws();
    if (p_ == end_) return fail_eof_bool(msg::kEofList);
    if (*p_ != ']') {
      for (;;) {
        JsonDocument::Span child;
        if (arr != nullptr) arr->emplace_back();
        if (!value(arr != nullptr ? &arr->back() : nullptr, child, element)) return false;
        if (tracked) pending_.push_back(child);
        skip_ws();
        if (p_ == end_) return fail_eof_bool(msg::kEofList);
        if (*p_ == ',') {
          ++p_;
          skip_ws();
          if (p_ == end_) return fail_eof_bool(msg::kEofValue);
          if (*p_ == ']') return fail(msg::kTrailingComma);
          continue;
        }
        if (*p_ == ']') break;
        return fail(msg::kExpectedListEnd);
      }
    }
    ++p_;
    if (tracked) {
      for (std::size_t i = 0; i < arr->size(); ++i) doc_.spans_[&(*arr)[i]] = pending_[mark + i];
      pending_.resize(mark);
    }
    --depth_;
    return true;
  }

  // What to build of a member's value: nothing (false) when the record does not read its key.
  static bool member_shape(const YamlShape* shape, const std::string& key, const YamlShape*& out) {
    out = nullptr;
    if (shape == nullptr) return true;
    switch (shape->form) {
      case YamlShape::Form::record: {
        const auto* entry = shape->find(key);
        if (entry == nullptr) return false;
        out = call(entry->second);
        return true;
      }
      case YamlShape::Form::map:
        out = call(shape->element);
        return true;
      case YamlShape::Form::sequence:
        return true;  // no list: the decoder refuses it, as it stands
    }
    return true;
  }

  bool object(json* out, JsonDocument::Span& span, const YamlShape* shape) {
    if (!enter()) return false;
    ++p_;
    json::object_t* obj = nullptr;
    if (out != nullptr) {
      *out = json::object();
      obj = &out->get_ref<json::object_t&>();
    }
    const bool tracked = track_ && obj != nullptr;
    const std::size_t mark = scratch_.size();
    skip_ws();
    if (p_ == end_) return fail_eof_bool(msg::kEofObject);
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return fail(msg::kKeyMustBeString);
        const std::size_t key_start = offset();
        std::string key;
        if (!string(obj != nullptr ? &key : nullptr)) return false;
        const std::size_t key_end = offset() - 1;
        skip_ws();
        if (p_ == end_) return fail_eof_bool(msg::kEofObject);
        if (*p_ != ':') return fail(msg::kExpectedColon);
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_eof_bool(msg::kEofValue);
        const YamlShape* child_shape = nullptr;
        JsonDocument::Span child;
        if (obj == nullptr || !member_shape(shape, key, child_shape)) {
          // Read, never built: a key the record does not read, or anything inside one.
          if (!value(nullptr, child, nullptr)) return false;
        } else {
          if (!charge(value_cost_ + key.size(), key_start)) return false;
          auto [it, inserted] = obj->try_emplace(std::move(key));
          json& slot = it->second;
          if (!inserted && track_) keep_replaced(slot, mark);
          if (!value(&slot, child, child_shape)) return false;
          if (tracked) {
            doc_.spans_[&slot] = child;
            scratch_.push_back({it->first, key_end, &slot, !inserted});
          }
        }
        skip_ws();
        if (p_ == end_) return fail_eof_bool(msg::kEofObject);
        if (*p_ == ',') {
          ++p_;
          skip_ws();
          if (p_ == end_) return fail_eof_bool(msg::kEofValue);
          if (*p_ == '}') return fail(msg::kTrailingComma);
          continue;
        }
        if (*p_ == '}') break;
        return fail(msg::kExpectedObjectEnd);
      }
    }
    ++p_;
    if (tracked) {
      span.first_member = static_cast<std::uint32_t>(doc_.members_.size());
      span.member_count = static_cast<std::uint32_t>(scratch_.size() - mark);
      doc_.members_.insert(doc_.members_.end(), scratch_.begin() + mark, scratch_.end());
      scratch_.resize(mark);
    }
    --depth_;
    return true;
  }

  // A key seen again: the earlier value leaves the tree for the side store, so that the record
  // decoder can still read it in text order.
  void keep_replaced(json& slot, std::size_t mark) {
    doc_.replaced_.push_back(std::move(slot));
    json* moved = &doc_.replaced_.back();
    auto it = doc_.spans_.find(&slot);
    if (it != doc_.spans_.end()) {
      doc_.spans_[moved] = it->second;
    }
    for (std::size_t i = mark; i < scratch_.size(); ++i) {
      if (scratch_[i].value == &slot) scratch_[i].value = moved;
    }
    slot = nullptr;
  }

  // --- strings ------------------------------------------------------------------------------
  bool hex4(unsigned& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (p_ == end_) return fail_eof_bool(msg::kEofString);
      char c = *p_;
      unsigned d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return fail(msg::kInvalidEscape);
      out = out * 16 + d;
      ++p_;
    }
    return true;
  }

  bool unicode_escape(std::string* out) {
    unsigned n;
    if (!hex4(n)) return false;
    if (n >= 0xDC00 && n <= 0xDFFF) return fail_at(msg::kLoneSurrogate, offset() - 1);
    if (n < 0xD800 || n > 0xDBFF) {
      if (out != nullptr) append_utf8(*out, n);
      return true;
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    if (p_ == end_) return fail_eof_bool(msg::kEofString);
    if (*p_ != '\\') return fail(msg::kEndOfHexEscape);
    ++p_;
    if (p_ == end_) return fail_eof_bool(msg::kEofString);
    if (*p_ != 'u') return fail(msg::kEndOfHexEscape);
    ++p_;
    unsigned n2;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_at(msg::kLoneSurrogate, offset() - 1);
    char32_t c = 0x10000 + ((n - 0xD800) << 10) + (n2 - 0xDC00);
    if (c > 0x10FFFF) return fail(msg::kInvalidCodePoint);
    if (out != nullptr) append_utf8(*out, c);
    return true;
  }

  // p_ at the opening quote; leaves p_ after the closing one. With out null the string is
  // only read.
  bool string(std::string* out) {
    ++p_;
    bool reserved = false;
    for (;;) {
      const char* run = p_;
      while (p_ < end_) {
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++p_;
      }
      if (out != nullptr) out->append(run, p_);
      if (p_ == end_) return fail_eof_bool(msg::kEofString);
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // A string of several runs (a diff's patch) would regrow run by run: the text up to the
      // closing quote bounds what is left, so one allocation does. A string of one run (most
      // keys and values) is not scanned twice.
      if (!reserved && out != nullptr) {
        out->reserve(out->size() + quoted_length());
        reserved = true;
      }
      if (c >= 0x80) {
        const char* start = p_;
        if (decode_utf8(p_, end_) == kInvalidScalar) {
          return fail_at(msg::kInvalidCodePoint, static_cast<std::size_t>(start - begin_));
        }
        if (out != nullptr) out->append(start, p_);
        continue;
      }
      if (c < 0x20) return fail(msg::kControlCharacter);
      // Backslash.
      ++p_;
      if (p_ == end_) return fail_eof_bool(msg::kEofString);
      char e = *p_++;
      char plain = 0;
      switch (e) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u':
          if (!unicode_escape(out)) return false;
          continue;
        default:
          --p_;
          return fail(msg::kInvalidEscape);
      }
      if (out != nullptr) *out += plain;
    }
  }

  // The bytes from p_ to the closing quote (or the end), escapes counted as written.
  std::size_t quoted_length() const {
    const char* q = p_;
    while (q < end_ && *q != '"') q += (*q == '\\' && q + 1 < end_) ? 2 : 1;
    return static_cast<std::size_t>(q - p_);
  }

  // --- numbers ------------------------------------------------------------------------------
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // With out null the number is only read (its range still counts).
  bool number(json* out) {
    json ignored;
    json& into = out != nullptr ? *out : ignored;
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ == end_) return fail_eof_bool(msg::kEofValue);
    }
    const char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && digit(*p_)) return fail(msg::kInvalidNumber);
    } else if (digit(*p_)) {
      while (p_ < end_ && digit(*p_)) ++p_;
    } else {
      return fail(msg::kInvalidNumber);
    }
    const char* int_end = p_;
    bool is_float = false;
    if (p_ < end_ && *p_ == '.') {
      is_float = true;
      ++p_;
      if (p_ == end_) return fail_eof_bool(msg::kEofValue);
      if (!digit(*p_)) return fail(msg::kInvalidNumber);
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_eof_bool(msg::kEofValue);
      if (!digit(*p_)) return fail(msg::kInvalidNumber);
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (!is_float) {
      std::uint64_t u = 0;
      auto r = std::from_chars(int_start, int_end, u);
      if (r.ec == std::errc()) {
        if (!negative) {
          into = u;
          return true;
        }
        // -0 has no integer form of its own and reads as the float -0.0.
        if (u != 0 && u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          into = static_cast<std::int64_t>(0 - u);
          return true;
        }
      }
      // Integers too large for 64 bits read as floats.
    }
    const double d = parse_decimal(std::string_view(start, static_cast<std::size_t>(p_ - start)));
    if (!std::isfinite(d)) return fail_at(msg::kNumberOutOfRange, offset() - 1);
    into = d;
    return true;
  }

  JsonDocument& doc_;
  const bool track_;
  const YamlShape* const root_shape_;
  const std::size_t max_cost_;
  const std::size_t value_cost_;
  std::size_t cost_ = 0;
  std::string held_message_;
  bool build_ = true;  // false: only read the text
  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  const char* error_ = nullptr;
  std::size_t error_offset_ = 0;
  std::vector<JsonDocument::Member> scratch_;  // members of the objects still open
  std::vector<JsonDocument::Span> pending_;    // spans of the elements of open arrays
};

Result<JsonDocument> read_json(std::string_view text) { return JsonParser::parse(text, true); }

Result<JsonDocument> read_json_owning(std::string text, const JsonReadOptions& options) {
  return JsonParser::parse_owned(std::move(text), options);
}

std::optional<std::string> clean_peer_json(std::string_view text) {
  std::string out;
  std::size_t copied = 0;  // text before this offset is in `out` already
  bool changed = false;
  auto replace = [&](std::size_t from, std::size_t to, std::string_view with) {
    if (!changed) out.reserve(text.size() + 16);
    changed = true;
    out.append(text.substr(copied, from - copied));
    out.append(with);
    copied = to;
  };
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const char* p = text.data() + i;
      const bool ill_formed = decode_utf8(p, text.data() + text.size()) == kInvalidScalar;
      const std::size_t next = static_cast<std::size_t>(p - text.data());
      if (ill_formed) replace(i, next, "\xEF\xBF\xBD");
      i = next;
    } else if (c == '"') {
      in_string = !in_string;
      ++i;
    } else if (c != '\\' || !in_string) {
      ++i;
    } else {
      const std::optional<char16_t> unit = u_escape_at(text, i);
      if (!unit || !(is_leading_surrogate(*unit) || is_trailing_surrogate(*unit))) {
        // A backslash and the character it escapes (of "\uXXXX" the "u": hex digits are plain).
        i += 2;
        continue;
      }
      const std::optional<char16_t> next = is_leading_surrogate(*unit) ? u_escape_at(text, i + 6) : std::nullopt;
      if (next && is_trailing_surrogate(*next)) {
        i += 12;
      } else {
        replace(i, i + 6, "\\uFFFD");
        i += 6;
      }
    }
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

Result<json> parse_json_within(std::string_view text, std::size_t max_cost) {
  auto doc = JsonParser::parse(text, false, {.max_cost = max_cost});
  if (!doc.ok()) return std::move(doc).error();
  return doc->take_root();
}

bool is_json_text(std::string_view text) { return JsonParser::check(text); }

Result<json> parse_json(std::string_view text, TextRules rules) {
  std::optional<std::string> clean;
  if (rules == TextRules::peer) clean = clean_peer_json(text);
  auto doc = JsonParser::parse(clean ? std::string_view(*clean) : text, false);
  if (!doc.ok()) return std::move(doc).error();
  return doc->take_root();
}

}  // namespace infra::codec
