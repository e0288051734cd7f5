#pragma once
// The strict JSON text reader. Builds a nlohmann::json tree with a parser of our own so that it
// can (1) cap nesting at kMaxDepth, (2) report syntax errors in the reader's fixed texts with
// " at line L column C", and (3) remember where each value stood and every key an object held,
// duplicates included, for the record decoder.
//
// Inside the tree the later of two equal keys wins, which is what a free JSON value wants; the
// record decoder looks at the members in text order to refuse a record field given twice.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/unicode.h"
#include "infra/result.h"

namespace infra::codec {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Deeper nesting fails with "recursion limit exceeded".
inline constexpr int kMaxDepth = 128;

struct TextPosition {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based byte column; 0 at the start of a line (end of input)
};

// Empties a tree from its leaves up. A tree's own destructor takes memory to walk the tree
// (and ends the process when it finds none); an emptied tree takes none. Recursion goes as
// deep as the tree: for trees read within kMaxDepth.
template <class Json>
void dismantle(Json& value) noexcept {
  if (value.is_array()) {
    auto& items = value.template get_ref<typename Json::array_t&>();
    for (Json& item : items) dismantle(item);
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.template get_ref<typename Json::object_t&>();
    for (auto& member : members) dismantle(member.second);
    members.clear();
  }
}

// A parsed text and, for every node of its tree, where it stood. Node addresses are stable: the
// tree is never changed after parsing. Move-only; moving keeps the nodes where they are.
class JsonDocument {
 public:
  struct Member {
    std::string_view key;
    std::size_t key_end;  // offset of the key's closing quote
    const json* value;    // the value this occurrence of the key had
    bool repeated;        // the key occurred earlier in the same object
  };
  struct Span {
    std::size_t start = 0;  // offset of the value's first byte
    std::size_t end = 0;    // offset of its last byte
    std::uint32_t first_member = 0;
    std::uint32_t member_count = 0;
  };

  JsonDocument(JsonDocument&&) = default;
  JsonDocument& operator=(JsonDocument&&) = default;
  // Takes no memory: the tree is dismantled first.
  ~JsonDocument();

  const json& root() const { return *root_; }
  // Moves the tree out (the document's positions no longer apply to it).
  json take_root() { return std::move(*root_); }

  // Where a node of this tree stood; nullptr for a node of another tree.
  const Span* span(const json& node) const;
  // The members of an object node in text order, every occurrence of a repeated key included.
  std::span<const Member> members(const json& object) const;

  // Line and column of the byte at offset (end of input for offset == text size).
  TextPosition position(std::size_t offset) const;
  // message + " at line L column C" for the byte at offset.
  std::string at(std::string_view message, std::size_t offset) const;

 private:
  friend class JsonParser;
  JsonDocument();

  std::string text_;
  std::unique_ptr<json> root_;
  std::unordered_map<const json*, Span> spans_;
  std::vector<Member> members_;
  // Values that a later equal key replaced in the tree, kept for the record decoder.
  std::deque<json> replaced_;
};

struct YamlShape;  // shape.h: what a record reads, whatever the text's format

// What a large text builds once read: a tree costs far more than its text when its values are
// short (an item of "[0,0,...]" 16 bytes beside its 2), so a reader of a file that may be large
// says what to build and how much that may cost.
struct JsonReadOptions {
  // Of an object read as a record only the record's keys are built; every other member's value
  // is parsed (its syntax and nesting still count) but never built, so a large ignored value
  // costs no memory. A sequence or a map hands its element's shape to each value; an array
  // where a record stands (its positional form) is built whole. Null: build everything. The
  // record decoded is the same either way.
  const YamlShape* shape = nullptr;
  // What the values built may cost in all, each kJsonValueCost bytes (twice that in a document
  // with positions) beside the bytes of its text and of its key; past it the read fails with
  // "{kJsonHeld} exceeds N MiB at line L column C". 0: no bound.
  std::size_t max_cost = 0;
};

// About what a short value costs in a tree once read (its node, a member's entry, a string's
// block); a document's positions cost as much again.
inline constexpr std::size_t kJsonValueCost = 64;
inline constexpr std::string_view kJsonHeld = "what the JSON text holds once read";

// Parses text into a document with positions. A syntax error fails with InvalidParams and the
// reader's message, e.g. "expected `,` or `}` at line 3 column 7".
Result<JsonDocument> read_json(std::string_view text);
// The same for a text the document takes over instead of copying (a large answer's body).
Result<JsonDocument> read_json_owning(std::string text, const JsonReadOptions& options = {});

// A peer's JSON text made clean: none when it is clean already, else a copy in which each
// ill-formed UTF-8 sequence (one per maximal subpart) is the bytes of U+FFFD and each surrogate
// escape inside a string that is not half of a pair ("\udcff", "\ud800" before anything but a
// trailing one) is "\uFFFD". Pairs, other escapes and the rest of the text stay as they are.
std::optional<std::string> clean_peer_json(std::string_view text);

// Parses text into a free value (no positions kept; repeated keys: the later wins).
Result<json> parse_json(std::string_view text, TextRules rules = TextRules::strict);
// The same within a bound of what it builds (JsonReadOptions::max_cost).
Result<json> parse_json_within(std::string_view text, std::size_t max_cost);
// Whether text is one JSON value, read without building any of it.
bool is_json_text(std::string_view text);

}  // namespace infra::codec
