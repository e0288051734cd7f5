#include "infra/codec/yaml_reader.h"

#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include "infra/codec/unicode.h"
#include "infra/codec/yaml_scalar.h"

namespace infra::codec {

std::string yaml_mark_text(std::size_t line, std::size_t column) {
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

constexpr const char* kStrTag = "tag:yaml.org,2002:str";

// libyaml refuses a surrogate escape, even the two halves of a pair.
constexpr std::string_view kSurrogateEscapeRefused = "found invalid Unicode character escape code";

// A text whose surrogate-pair escapes inside double-quoted scalars ("\ud83d\ude00", as JSON
// writers escape every character past U+FFFF) are written as the one escape libyaml reads
// ("\U0001F600"), two characters shorter each; and how a mark of it maps to the original.
struct PairRewrites {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> at;  // (line, column) in `text` of each, in order
  std::vector<std::size_t> offsets;                     // byte offset in `text` of each, in order

  yaml_mark_t original(yaml_mark_t mark) const {
    const auto first = std::lower_bound(at.begin(), at.end(), std::pair{mark.line, std::size_t{0}});
    const auto last = std::lower_bound(first, at.end(), std::pair{mark.line, mark.column});
    mark.column += 2 * static_cast<std::size_t>(last - first);
    mark.index += 2 * static_cast<std::size_t>(last - at.begin());
    return mark;
  }
  std::size_t original_offset(std::size_t offset) const {
    return offset + 2 * static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end(), offset) -
                                                 offsets.begin());
  }
};

std::string libyaml_message(const yaml_parser_t& p, const PairRewrites* rewrites) {
  const yaml_mark_t problem = rewrites ? rewrites->original(p.problem_mark) : p.problem_mark;
  const yaml_mark_t context = rewrites ? rewrites->original(p.context_mark) : p.context_mark;
  std::string m = p.problem ? p.problem : "unknown YAML error";
  const bool has_mark = problem.line != 0 || problem.column != 0;
  if (has_mark) {
    m += " at " + yaml_mark_text(problem.line + 1, problem.column + 1);
  } else if (p.problem_offset != 0) {
    const std::size_t offset = rewrites ? rewrites->original_offset(p.problem_offset) : p.problem_offset;
    m += " at position " + std::to_string(offset);
  }
  if (p.context) {
    m += ", ";
    m += p.context;
    const bool context_mark = context.line != 0 || context.column != 0;
    if (context_mark && (context.line != problem.line || context.column != problem.column)) {
      m += " at " + yaml_mark_text(context.line + 1, context.column + 1);
    }
  }
  return m;
}

}  // namespace

void* YamlDocument::Arena::allocate(std::size_t bytes, std::size_t align) {
  std::size_t pad = next_ == nullptr ? 0 : (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  if (next_ == nullptr || pad + bytes > left_) {
    // A large piece gets a block of its own, so that the rest of the current one stays in use.
    if (bytes > kOwnBlockBytes) {
      blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[bytes]));
      return blocks_.back().get();
    }
    // A new block holds the piece whatever the size its turn would give it.
    std::size_t block = block_bytes_;
    while (block < bytes) block *= 2;
    blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[block]));
    next_ = blocks_.back().get();
    left_ = block;
    block_bytes_ = std::min(block * 2, kLargestBlockBytes);
    pad = 0;
  }
  std::byte* piece = next_ + pad;
  next_ = piece + bytes;
  left_ -= pad + bytes;
  return piece;
}

static_assert(sizeof(YamlNode) == 24, "a node is what a document costs per value");

class YamlBuilder {
 public:
  static Result<YamlDocument> build(std::string_view text, bool allow_more, const YamlShape* shape,
                                    std::size_t max_bytes, const PairRewrites* rewrites = nullptr) {
    YamlBuilder lean(text, shape, max_bytes, /*keep_anchored=*/false, rewrites);
    Result<YamlDocument> doc = lean.run(allow_more);
    if (lean.escape_refused_ && rewrites == nullptr) {
      if (std::optional<PairRewrites> pairs = rewrite_pairs(text)) {
        return build(pairs->text, allow_more, shape, max_bytes, &*pairs);
      }
    }
    if (!lean.rebuild_) return doc;
    // An alias in what is read named an anchor in what was left out: the text is read again,
    // and this time each anchored node that is left out is built, on its own.
    YamlBuilder again(text, shape, max_bytes, /*keep_anchored=*/true, rewrites);
    return again.run(allow_more);
  }

 private:
  YamlBuilder(std::string_view text, const YamlShape* shape, std::size_t max_bytes, bool keep_anchored,
              const PairRewrites* rewrites)
      : text_(text),
        root_shape_(shape),
        max_bytes_(max_bytes),
        budget_(max_bytes > text.size() ? max_bytes - text.size() : 0),
        keep_anchored_(keep_anchored),
        rewrites_(rewrites) {}

  // Where a node that starts goes: under its container, built on its own (an anchored node in
  // what is left out, which an alias may name), or nowhere.
  enum class Place : std::uint8_t { attached, detached, left_out };

  // What a node stands for with its aliases written out.
  struct Extent {
    std::uint64_t nodes = 1;   // itself and the nodes below, aliases expanded
    std::uint64_t growth = 0;  // bytes its aliases add to its text
    std::uint32_t height = 0;  // nesting below it
    YamlSize built;            // what of it the document holds, aliases expanded
  };

  // A node an anchor names, as an alias expands it.
  struct Anchor {
    const YamlNode* node = nullptr;  // null: left out of the document
    std::uint64_t nodes = 0;
    std::uint64_t bytes = 0;  // its text with aliases written out
    std::uint32_t height = 0;
    YamlSize built;
    bool complete = false;
  };

  // An open container (left out: no node) and what its values are built of.
  struct Frame {
    YamlNode* node;
    const YamlShape* shape;          // null: everything below is built
    Place place;
    std::size_t first;               // where its items start in items_
    std::size_t start;               // its first byte in the text
    std::ptrdiff_t anchor;           // the anchor it defines, or -1
    Extent extent{};
    bool expect_key = true;          // a mapping's next node is a key
    bool skip_value = false;         // a mapping's next node is the value of a key left out
    const YamlShape* value_shape = nullptr;  // the shape of a mapping's next value
  };

  static const YamlShape* call(YamlShape::Fn fn) { return fn != nullptr ? fn() : nullptr; }

  // The shape of a node that starts now under the open container and is attached to it.
  const YamlShape* child_shape() const {
    if (open_.empty()) return root_shape_;
    const Frame& f = open_.back();
    if (f.shape == nullptr) return nullptr;
    if (f.node->type == YamlNode::Type::Sequence) {
      return f.shape->form == YamlShape::Form::sequence ? call(f.shape->element) : nullptr;
    }
    return f.expect_key ? nullptr : f.value_shape;
  }

  // Whether the open container is a mapping read as a record whose next node is a key that it
  // does not read.
  bool unread_key(std::string_view key) const {
    if (open_.empty()) return false;
    const Frame& f = open_.back();
    if (f.node == nullptr || f.node->type != YamlNode::Type::Mapping || !f.expect_key ||
        f.shape == nullptr || f.shape->form != YamlShape::Form::record) {
      return false;
    }
    return f.shape->find(key) == nullptr;
  }

  // Decides where a node that starts now goes; a key the record does not read is left out
  // with its value.
  Place begin(bool anchored, bool unread) {
    if (open_.empty()) return Place::attached;
    Frame& f = open_.back();
    bool out = f.node == nullptr;
    if (f.skip_value) {
      f.skip_value = false;
      f.expect_key = true;
      out = true;
    } else if (unread) {
      f.expect_key = false;
      f.skip_value = true;
      out = true;
    }
    if (!out) return Place::attached;
    return anchored && keep_anchored_ ? Place::detached : Place::left_out;
  }

  struct Parser {
    yaml_parser_t p;
    bool ok;
    Parser() { ok = yaml_parser_initialize(&p) != 0; }
    ~Parser() {
      if (ok) yaml_parser_delete(&p);
    }
  };
  struct Event {
    yaml_event_t e;
    ~Event() { yaml_event_delete(&e); }
  };

  // A mark of the text read as one of the text the caller gave.
  yaml_mark_t original(const yaml_mark_t& mark) const { return rewrites_ ? rewrites_->original(mark) : mark; }

  AppError at(std::string message, const yaml_mark_t& read) const {
    const yaml_mark_t mark = original(read);
    return AppError::invalid_params(message + " at " + yaml_mark_text(mark.line + 1, mark.column + 1));
  }

  YamlNode& make(YamlNode::Type type, const yaml_mark_t& read) {
    const yaml_mark_t mark = original(read);
    auto* n = new (doc_.arena_.allocate(sizeof(YamlNode), alignof(YamlNode))) YamlNode();
    ++doc_.node_count_;
    n->type = type;
    n->line = static_cast<std::uint32_t>(mark.line + 1);
    n->column = static_cast<std::uint32_t>(mark.column + 1);
    return *n;
  }

  // The text with its surrogate pairs rewritten (PairRewrites), or none when it has none that
  // libyaml would meet. The double-quoted scalars are found by reading a copy in which every
  // surrogate escape, wherever it stands, is a harmless one of the same length, so every token
  // stands where it stood; only escapes inside those scalars are rewritten.
  static std::optional<PairRewrites> rewrite_pairs(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string masked(text);
    for (std::size_t i = 0; i + 6 <= masked.size(); ++i) {
      if (std::optional<char16_t> unit = u_escape_at(masked, i);
          unit && (is_leading_surrogate(*unit) || is_trailing_surrogate(*unit))) {
        masked.replace(i + 2, 4, "0041");
      }
    }
    struct Quoted {
      yaml_mark_t start;
      std::size_t end;  // character index after the closing quote
    };
    std::vector<Quoted> quoted;
    {
      Parser parser;
      if (!parser.ok) return std::nullopt;
      yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(masked.data()),
                                   masked.size());
      for (;;) {
        Event ev;
        // Up to a later fault of the text, which the reading of the rewritten text reports.
        if (!yaml_parser_parse(&parser.p, &ev.e) || ev.e.type == YAML_STREAM_END_EVENT) break;
        if (ev.e.type == YAML_SCALAR_EVENT && ev.e.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
          quoted.push_back({ev.e.start_mark, ev.e.end_mark.index});
        }
      }
    }
    PairRewrites out;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // libyaml counts characters from after a byte-order mark, and ends a line at LF, CR, CR LF,
    // U+0085, U+2028 and U+2029.
    const char* p = text.starts_with("\xEF\xBB\xBF") ? begin + 3 : begin;
    const char* copied = begin;
    std::size_t index = 0;
    std::size_t line_pairs_line = 0;
    std::size_t line_pairs = 0;  // pairs rewritten so far on that line
    for (const Quoted& q : quoted) {
      for (; index < q.start.index && p < end; ++index) (void)decode_utf8(p, end);
      std::size_t line = q.start.line;
      std::size_t column = q.start.column;
      bool escaped = false;
      while (index < q.end && p < end) {
        const std::size_t at = static_cast<std::size_t>(p - begin);
        const std::optional<char16_t> lead = escaped ? std::nullopt : u_escape_at(text, at);
        const std::optional<char16_t> trail = lead ? u_escape_at(text, at + 6) : std::nullopt;
        if (lead && is_leading_surrogate(*lead) && trail && is_trailing_surrogate(*trail)) {
          const char32_t c = 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
          if (line != line_pairs_line) line_pairs = 0;
          line_pairs_line = line;
          out.text.append(copied, p);
          out.at.emplace_back(line, column - 2 * line_pairs);
          out.offsets.push_back(out.text.size());
          char escape[11];
          std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(c));
          out.text.append(escape, 10);
          ++line_pairs;
          p += 12;
          copied = p;
          index += 12;
          column += 12;
          continue;
        }
        const char32_t c = decode_utf8(p, end);
        ++index;
        escaped = !escaped && c == '\\';
        if (c == '\r' && p < end && *p == '\n') {
          ++p;
          ++index;
        }
        if (c == '\r' || c == '\n' || c == 0x85 || c == 0x2028 || c == 0x2029) {
          ++line;
          column = 0;
        } else {
          ++column;
        }
      }
    }
    if (out.at.empty()) return std::nullopt;
    out.text.append(copied, end);
    return out;
  }

  // Records an anchor the node defines; its size is known once the node is complete.
  std::ptrdiff_t define(const yaml_char_t* name, const YamlNode* n) {
    if (name == nullptr) return -1;
    anchor_list_.emplace_back().node = n;
    anchors_[reinterpret_cast<const char*>(name)] = anchor_list_.size() - 1;
    return static_cast<std::ptrdiff_t>(anchor_list_.size() - 1);
  }

  // Hangs a complete node under the open container, or makes it the root; for a key of a
  // mapping read as a record, takes the shape of its value.
  void attach(const YamlNode& n) {
    if (open_.empty()) {
      doc_.root_ = &n;
      return;
    }
    Frame& f = open_.back();
    items_.push_back(&n);
    if (f.node->type != YamlNode::Type::Mapping) return;
    if (!f.expect_key) {
      f.expect_key = true;
      return;
    }
    f.expect_key = false;
    f.value_shape = nullptr;
    if (f.shape == nullptr) return;
    if (f.shape->form == YamlShape::Form::map) {
      f.value_shape = call(f.shape->element);
    } else if (f.shape->form == YamlShape::Form::record && n.type == YamlNode::Type::Scalar) {
      if (const auto* entry = f.shape->find(n.value())) f.value_shape = call(entry->second);
    }
  }

  // A node is complete: its extent counts in its container's, and an attached one is hung.
  void finish(const YamlNode* n, const Extent& extent, Place place) {
    if (open_.empty()) {
      doc_.size_ = extent.built;
    } else {
      Extent& outer = open_.back().extent;
      outer.nodes += extent.nodes;
      outer.growth += extent.growth;
      outer.height = std::max(outer.height, extent.height + 1);
      if (place == Place::attached) {
        outer.built.values += extent.built.values;
        outer.built.bytes += extent.built.bytes;
      }
    }
    if (place == Place::attached) attach(*n);
  }

  Result<YamlDocument> run(bool allow_more) {
    Parser parser;
    if (!parser.ok) return AppError::internal("cannot start the YAML parser");
    if (text_.size() > std::numeric_limits<std::uint32_t>::max()) {
      return AppError::invalid_params(exceeds_message("YAML text", max_bytes_));
    }
    yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    int documents = 0;
    for (;;) {
      Event ev;
      if (!yaml_parser_parse(&parser.p, &ev.e)) {
        escape_refused_ = parser.p.problem != nullptr && parser.p.problem == kSurrogateEscapeRefused;
        return AppError::invalid_params(libyaml_message(parser.p, rewrites_));
      }
      const yaml_mark_t& mark = ev.e.start_mark;
      switch (ev.e.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT:
        case YAML_NO_EVENT:
          break;
        case YAML_DOCUMENT_START_EVENT:
          if (documents == 1) {
            if (!allow_more) return AppError::invalid_params(kYamlManyDocuments);
            doc_.more_documents_ = true;
            return finish_document(documents);
          }
          ++documents;
          anchors_.clear();
          anchor_list_.clear();
          break;
        case YAML_STREAM_END_EVENT:
          return finish_document(documents);
        case YAML_SCALAR_EVENT: {
          const auto& s = ev.e.data.scalar;
          ++nodes_seen_;
          const std::string_view value(reinterpret_cast<const char*>(s.value), s.length);
          const Place place = begin(s.anchor != nullptr, unread_key(value));
          YamlNode* n = nullptr;
          if (place != Place::left_out) {
            n = &make(YamlNode::Type::Scalar, mark);
            if (!value.empty()) {
              void* copy = doc_.arena_.allocate(value.size(), 1);
              std::memcpy(copy, value.data(), value.size());
              n->data = copy;
            }
            n->count = static_cast<std::uint32_t>(value.size());
            const char* tag = reinterpret_cast<const char*>(s.tag);
            const bool text_tag = tag && (std::string_view(tag) == kStrTag || std::string_view(tag) == "!");
            n->plain = s.style == YAML_PLAIN_SCALAR_STYLE && !text_tag;
            n->kind = n->plain ? resolve_plain_scalar(value).kind : Kind::String;
          }
          Extent extent;
          if (n != nullptr) extent.built = {1, value.size()};
          if (std::ptrdiff_t a = define(s.anchor, n); a >= 0) {
            anchor_list_[a].nodes = 1;
            anchor_list_[a].bytes = ev.e.end_mark.index - mark.index;
            anchor_list_[a].built = extent.built;
            anchor_list_[a].complete = true;
          }
          finish(n, extent, place);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (open_.size() + 1 > static_cast<std::size_t>(kMaxDepth)) return at("recursion limit exceeded", mark);
          ++nodes_seen_;
          const bool seq = ev.e.type == YAML_SEQUENCE_START_EVENT;
          const yaml_char_t* name = seq ? ev.e.data.sequence_start.anchor : ev.e.data.mapping_start.anchor;
          const Place place = begin(name != nullptr, false);
          const YamlShape* shape = place == Place::attached ? child_shape() : nullptr;
          YamlNode* n = place == Place::left_out
                            ? nullptr
                            : &make(seq ? YamlNode::Type::Sequence : YamlNode::Type::Mapping, mark);
          open_.push_back(Frame{n, shape, place, items_.size(), mark.index, define(name, n)});
          if (n != nullptr) open_.back().extent.built.values = 1;
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          const Frame f = open_.back();
          open_.pop_back();
          if (f.node != nullptr) {
            const std::size_t count = items_.size() - f.first;
            if (count > 0) {
              void* items = doc_.arena_.allocate(count * sizeof(const YamlNode*), alignof(const YamlNode*));
              std::memcpy(items, items_.data() + f.first, count * sizeof(const YamlNode*));
              f.node->data = items;
            }
            f.node->count = static_cast<std::uint32_t>(count);
            items_.resize(f.first);
          }
          if (f.anchor >= 0) {
            Anchor& a = anchor_list_[f.anchor];
            a.nodes = f.extent.nodes;
            a.bytes = ev.e.end_mark.index - f.start + f.extent.growth;
            a.height = f.extent.height;
            a.built = f.extent.built;
            a.complete = true;
          }
          finish(f.node, f.extent, f.place);
          break;
        }
        case YAML_ALIAS_EVENT: {
          auto it = anchors_.find(reinterpret_cast<const char*>(ev.e.data.alias.anchor));
          if (it == anchors_.end()) return at("unknown anchor", mark);
          const Anchor target = anchor_list_[it->second];
          // An alias inside the node it names would never end.
          if (!target.complete || open_.size() + target.height + 1 > static_cast<std::size_t>(kMaxDepth)) {
            return at("recursion limit exceeded", mark);
          }
          expanded_ += target.nodes;
          if (expanded_ > 10000 + 100 * nodes_seen_) return at("repetition limit exceeded", mark);
          const std::uint64_t span = ev.e.end_mark.index - mark.index;
          const std::uint64_t growth = target.bytes > span ? target.bytes - span : 0;
          growth_ += growth;
          if (growth_ > budget_) return at(exceeds_message(kYamlExpanded, max_bytes_), mark);
          const bool key = target.node != nullptr && target.node->type == YamlNode::Type::Scalar &&
                           unread_key(target.node->value());
          const Place place = begin(false, key);
          if (place == Place::attached && target.node == nullptr) {
            rebuild_ = true;
            return AppError::internal("rebuild");
          }
          finish(target.node, Extent{target.nodes, growth, target.height, target.built}, place);
          break;
        }
      }
    }
  }

  Result<YamlDocument> finish_document(int documents) {
    if (documents == 0 || doc_.root_ == nullptr) return AppError::invalid_params(kYamlNoDocument);
    return std::move(doc_);
  }

  std::string_view text_;
  const YamlShape* root_shape_;
  std::size_t max_bytes_;
  std::uint64_t budget_;        // bytes the aliases may add to the text
  bool keep_anchored_;          // build the anchored nodes of what is left out
  const PairRewrites* rewrites_;  // what the text read was rewritten from, if it was
  bool escape_refused_ = false;   // libyaml refused a surrogate escape
  YamlDocument doc_;
  std::vector<Frame> open_;
  std::vector<const YamlNode*> items_;  // items of the open containers, innermost last
  std::unordered_map<std::string, std::size_t> anchors_;  // by name, the latest definition
  std::vector<Anchor> anchor_list_;
  std::uint64_t nodes_seen_ = 0;  // nodes of the text, built or left out
  std::uint64_t expanded_ = 0;    // nodes that aliases add
  std::uint64_t growth_ = 0;      // bytes that aliases add
  bool rebuild_ = false;          // an alias read named an anchored node left out
};

Result<YamlDocument> read_yaml(std::string_view text, bool allow_more, const YamlShape* shape,
                               std::size_t max_bytes) {
  return YamlBuilder::build(text, allow_more, shape, max_bytes);
}

Result<nlohmann::json> yaml_to_json(const YamlNode& n) {
  using nlohmann::json;
  switch (n.type) {
    case YamlNode::Type::Scalar:
      switch (n.kind) {
        case Kind::Null: return json(nullptr);
        case Kind::Bool: return json(resolve_plain_scalar(n.value()).number.b);
        case Kind::Unsigned: return json(resolve_plain_scalar(n.value()).number.u);
        case Kind::Signed: return json(resolve_plain_scalar(n.value()).number.i);
        case Kind::Float: return json(resolve_plain_scalar(n.value()).number.f);
        default: return json(n.value());
      }
    case YamlNode::Type::Sequence: {
      json out = json::array();
      for (const YamlNode* c : n.items()) {
        auto v = yaml_to_json(*c);
        if (!v.ok()) return v;
        out.push_back(std::move(v).value());
      }
      return out;
    }
    case YamlNode::Type::Mapping: {
      json out = json::object();
      for (std::size_t i = 0; i + 1 < n.items().size(); i += 2) {
        const YamlNode& key = *n.items()[i];
        if (key.type != YamlNode::Type::Scalar) {
          return AppError::invalid_params(
              std::string("invalid type: ") + (key.type == YamlNode::Type::Sequence ? "sequence" : "map") +
              ", expected a string at " + yaml_mark_text(key.line, key.column));
        }
        auto v = yaml_to_json(*n.items()[i + 1]);
        if (!v.ok()) return v;
        out[std::string(key.value())] = std::move(v).value();
      }
      return out;
    }
  }
  return json(nullptr);
}

Result<nlohmann::json> parse_yaml(std::string_view text) {
  auto doc = read_yaml(text);
  if (!doc.ok()) return std::move(doc).error();
  return yaml_to_json(doc->root());
}

}  // namespace infra::codec
