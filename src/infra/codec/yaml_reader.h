#pragma once
// YAML read through libyaml's events into a document of our own.
//
// Reading keeps every scalar's spelling and style, so a text field gets "~", "null" or "" as
// written, while other fields resolve plain scalars by the YAML 1.2 core schema (yaml_scalar.h).
// A quoted or block scalar is always text. A text holds exactly one document. Nesting is capped
// at kMaxDepth. An alias shares the node it names (it builds nothing), but what it expands to
// counts against the bound of the text, as if written out: a small file cannot stand for a
// large one.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/bound.h"
#include "infra/codec/input.h"
#include "infra/codec/shape.h"
#include "infra/result.h"

namespace infra::codec {

// A node of a read document. Nodes, their texts and their item lists live in the document's
// arena: a node costs 24 bytes and each of its items 8 bytes, whatever it holds (a scalar's
// number is read again from its text when asked for).
struct YamlNode {
  enum class Type : std::uint8_t { Scalar, Sequence, Mapping };
  Type type = Type::Scalar;
  bool plain = true;  // a plain scalar without a tag that says "text"
  Kind kind = Kind::String;  // resolved kind of a scalar
  std::uint32_t count = 0;   // a scalar's bytes, a container's items
  std::uint32_t line = 0;    // 1-based start
  std::uint32_t column = 0;
  const void* data = nullptr;  // a scalar's text, a container's items

  // A scalar's text as written.
  std::string_view value() const {
    return type == Type::Scalar ? std::string_view(static_cast<const char*>(data), count) : std::string_view();
  }
  // A sequence's elements; a mapping's keys and values alternating.
  std::span<const YamlNode* const> items() const {
    if (type == Type::Scalar) return {};
    return {static_cast<const YamlNode* const*>(data), count};
  }
};

// What a read document holds of its text: the values it built (keys, items and containers,
// an alias's counted as often as it stands, as a decoded record copies them) and the bytes of
// their texts.
struct YamlSize {
  std::uint64_t values = 0;
  std::uint64_t bytes = 0;
};

class YamlDocument {
 public:
  YamlDocument() = default;
  YamlDocument(YamlDocument&&) = default;
  YamlDocument& operator=(YamlDocument&&) = default;

  const YamlNode& root() const { return *root_; }
  // How many nodes the reader built.
  std::size_t node_count() const { return node_count_; }
  // Whether the text went on with a second document (decode_yaml refuses it once the first one
  // has read).
  bool more_documents() const { return more_documents_; }
  // What the document holds, the root's aliases written out.
  const YamlSize& size() const { return size_; }

  // The arena's blocks: the first of kFirstBlockBytes, each next one twice the last up to
  // kLargestBlockBytes, and a piece larger than kOwnBlockBytes in a block of its own.
  static constexpr std::size_t kFirstBlockBytes = 1024;
  static constexpr std::size_t kLargestBlockBytes = 64 * 1024;
  static constexpr std::size_t kOwnBlockBytes = kLargestBlockBytes / 4;

 private:
  friend class YamlBuilder;
  // Bump allocation in blocks that never move; freed with the document. A piece never lands in
  // a block smaller than itself.
  class Arena {
   public:
    // `bytes` at `align` (at most the alignment of operator new), valid until the arena goes.
    void* allocate(std::size_t bytes, std::size_t align);

   private:
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t block_bytes_ = kFirstBlockBytes;
  };
  Arena arena_;
  std::size_t node_count_ = 0;
  YamlSize size_;
  const YamlNode* root_ = nullptr;
  bool more_documents_ = false;
};

// The bound of a YAML text with its aliases written out: the catalog and configuration files
// it reads are held to the same.
inline constexpr std::size_t kYamlTextBytes = kCatalogFileBytes;
// "YAML with its aliases expanded exceeds 4 MiB", followed by the alias's position.
inline constexpr std::string_view kYamlExpanded = "YAML with its aliases expanded";
inline constexpr const char* kYamlNoDocument = "EOF while parsing a value";
inline constexpr const char* kYamlManyDocuments =
    "deserializing from YAML containing more than one document is not supported";

// Parses one document. Fails with InvalidParams: libyaml's problem with its position, the two
// document-level texts above, or kYamlExpanded... when the text with every alias written out
// would pass max_bytes (aliases in what a shape leaves out count too). With allow_more, a second
// document only sets more_documents. With a shape, what it does not read is left out of the
// document and an alias inside it builds nothing; the outcome of decoding is the same as without
// it (an alias to an anchor inside what was left out builds that anchor's node, not the rest).
Result<YamlDocument> read_yaml(std::string_view text, bool allow_more = false,
                               const YamlShape* shape = nullptr,
                               std::size_t max_bytes = kYamlTextBytes);

// A YAML text as a free JSON value (repeated keys: the later wins).
Result<nlohmann::json> parse_yaml(std::string_view text);
// A node of a read document as a free JSON value, the same way.
Result<nlohmann::json> yaml_to_json(const YamlNode& node);

// "line L column C", as the reader's messages end.
std::string yaml_mark_text(std::size_t line, std::size_t column);

}  // namespace infra::codec
