/*
 * Checks the JSON Schema generated from record descriptions. The types below are fixtures: each
 * describes its fields in a static record(), schema_document turns that into an ordered JSON
 * document, and the tests compare its compact text. Key order is therefore part of what is
 * checked, and reordering the fields of a record changes the expected strings.
 */
#include "infra/codec/json_schema.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/json_writer.h"
#include "infra/codec/record.h"
#include "infra/codec/variants.h"

namespace infra::codec {
namespace {

enum class Shade { light, dark };
// These names serve as the enum list in the schema, in this order.
inline constexpr std::array<std::pair<Shade, std::string_view>, 2> kShades = {
    {{Shade::light, "light"}, {Shade::dark, "dark"}}};

// A type with a codec that says nothing of its schema: no field type.
struct Opaque {};

}  // namespace

// A specialization must stand in a namespace that encloses the template, so the unnamed namespace
// is closed here and reopened afterwards. It must also come before anything that uses the codec
// for Shade.
template <>
struct Codec<Shade> : VariantCodec<Shade, kShades, "enum Shade"> {};

// Has the expected, decode and encode members of a codec, so that the missing schema is what
// HasSchema turns down.
template <>
struct Codec<Opaque> {
  static std::string expected() { return "opaque"; }
  static Status decode(DecodeContext& ctx, Handle n, Opaque&) { return ctx.invalid_type(n, "opaque"); }
  template <class J>
  static J encode(const Opaque&) { return J(nullptr); }
};

namespace {

// Support has to carry through nesting: the vector, the optional and the integer each need a
// schema.
static_assert(HasSchema<std::vector<std::optional<std::uint32_t>>>);
static_assert(!HasSchema<Opaque>, "a codec without a schema is refused where a record names it");

// A record that holds itself, and one of the same name declared elsewhere.
struct Tree {
  std::string name;
  // Leads back to Tree itself, so a generator that expanded nested records in place would never
  // finish.
  std::vector<Tree> children;
  static const Record<Tree>& record() {
    // Built on the first call and shared from then on, so the returned reference stays valid.
    // Within a member function body Tree is complete, which lets the member pointers be formed.
    static const Record<Tree> r{"Tree", {required("name", &Tree::name), defaulted("children", &Tree::children)}};
    return r;
  }
};

struct OtherTree {
  bool leaf = false;
  static const Record<OtherTree>& record() {
    // Shares the name "Tree" on purpose, to force a clash between two different types under $defs.
    static const Record<OtherTree> r{"Tree", {required("leaf", &OtherTree::leaf)}};
    return r;
  }
};

struct Place {
  std::string city;
  std::optional<std::string> street;
  static const Record<Place>& record() {
    static const Record<Place> r{"Place", {required("city", &Place::city), optional("street", &Place::street)}};
    return r;
  }
};

struct Loose {
  // With no required field in the record, its schema should have no "required" list at all.
  std::optional<std::string> note;
  static const Record<Loose>& record() {
    static const Record<Loose> r{"Loose", {optional("note", &Loose::note)}};
    return r;
  }
};

// One field of every kind, in the three presences.
struct Kinds {
  std::string text;
  bool flag = false;
  std::uint16_t small = 0;
  std::int64_t signed_count = 0;
  std::uint64_t index = 0;
  float ratio = 0;
  double weight = 0;
  // Holds any JSON value, so its schema is the empty object, which accepts everything.
  json free;
  std::optional<std::uint64_t> maybe_index;
  std::optional<Shade> maybe_shade;
  Shade shade = Shade::light;
  std::vector<std::string> tags;
  std::map<std::string, bool> switches;
  std::optional<Tree> tree;
  std::vector<OtherTree> others;
  Place place;
  static const Record<Kinds>& record() {
    // The order here fixes the order in the output. tree precedes others, so Tree gets the plain
    // name in $defs and OtherTree becomes Tree2. place comes last, which puts city at the end of
    // "required".
    static const Record<Kinds> r{"Kinds", {
        required("text", &Kinds::text),
        defaulted("flag", &Kinds::flag),
        defaulted("small", &Kinds::small),
        defaulted("signed", &Kinds::signed_count),
        required("index", &Kinds::index),
        defaulted("ratio", &Kinds::ratio),
        defaulted("weight", &Kinds::weight),
        defaulted("free", &Kinds::free),
        optional("maybeIndex", &Kinds::maybe_index),
        optional("maybeShade", &Kinds::maybe_shade),
        defaulted("shade", &Kinds::shade),
        defaulted("tags", &Kinds::tags),
        defaulted("switches", &Kinds::switches),
        optional("tree", &Kinds::tree),
        defaulted("others", &Kinds::others),
        flatten(&Kinds::place),
    }};
    return r;
  }
};

TEST(JsonSchema, EachFieldKindHasItsSchema) {
  const ordered_json schema = schema_document(Kinds::record());
  const ordered_json& properties = schema["properties"];
  struct Case {
    const char* key;
    const char* schema;
  };
  // Unsigned fields carry a minimum of 0, and the 64-bit ones use the formats int and uint without
  // a width. An optional integer just adds null to its type, but an optional enum or reference
  // needs anyOf, because the enum list or the referenced schema would still refuse null. A
  // defaulted field shows no default: flag is simply a boolean.
  const Case cases[] = {
      {"text", R"({"type":"string"})"},
      {"flag", R"({"type":"boolean"})"},
      {"small", R"({"type":"integer","format":"uint16","minimum":0})"},
      {"signed", R"({"type":"integer","format":"int"})"},
      {"index", R"({"type":"integer","format":"uint","minimum":0})"},
      {"ratio", R"({"type":"number","format":"float"})"},
      {"weight", R"({"type":"number","format":"double"})"},
      {"free", R"({})"},
      {"maybeIndex", R"({"type":["integer","null"],"format":"uint","minimum":0,"default":null})"},
      {"maybeShade",
       R"({"anyOf":[{"type":"string","enum":["light","dark"]},{"type":"null"}],"default":null})"},
      {"shade", R"({"type":"string","enum":["light","dark"]})"},
      {"tags", R"({"type":"array","items":{"type":"string"}})"},
      {"switches", R"({"type":"object","additionalProperties":{"type":"boolean"}})"},
      {"tree", R"({"anyOf":[{"$ref":"#/$defs/Tree"},{"type":"null"}],"default":null})"},
      {"others", R"({"type":"array","items":{"$ref":"#/$defs/Tree2"}})"},
      // The flattened record's keys stand at this level.
      {"city", R"({"type":"string"})"},
      {"street", R"({"type":["string","null"],"default":null})"},
  };
  // The loop below looks only at listed keys, so the count is what catches an unexpected property.
  // Fifteen direct fields plus the two from Place make 17.
  ASSERT_EQ(properties.size(), std::size(cases)) << to_compact(properties);
  for (const Case& c : cases) {
    // Checked before the lookup, because operator[] on a const JSON object must not be given a
    // missing key.
    ASSERT_TRUE(properties.contains(c.key)) << c.key;
    EXPECT_EQ(to_compact(properties[c.key]), c.schema) << c.key;
  }
  // Optional and defaulted fields stay out, while city is required here through the flattened
  // Place.
  EXPECT_EQ(to_compact(schema["required"]), R"(["text","index","city"])");
}

TEST(JsonSchema, NestedRecordsStandOnceUnderDefsEvenWhenTheyHoldThemselves) {
  const ordered_json schema = schema_document(Kinds::record());
  // Tree is reached from the tree field and from its own children, yet is defined once, with
  // children pointing back by $ref. Place has no entry, because flattening merges its fields into
  // the parent.
  EXPECT_EQ(to_compact(schema["$defs"]),
            R"({"Tree":{"type":"object","properties":{"name":{"type":"string"},)"
            R"("children":{"type":"array","items":{"$ref":"#/$defs/Tree"}}},"required":["name"]},)"
            R"("Tree2":{"type":"object","properties":{"leaf":{"type":"boolean"}},"required":["leaf"]}})");
}

TEST(JsonSchema, ADocumentNamesItsDialectAndTitleAndLeavesOutWhatIsEmpty) {
  // Neither record nests another one, so $defs is absent from both documents.
  EXPECT_EQ(to_compact(schema_document(Place::record())),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"Place","type":"object",)"
            R"("properties":{"city":{"type":"string"},"street":{"type":["string","null"],"default":null}},)"
            R"("required":["city"]})");
  EXPECT_EQ(to_compact(schema_document(Loose::record())),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","title":"Loose","type":"object",)"
            R"("properties":{"note":{"type":["string","null"],"default":null}}})");
}

}  // namespace
}  // namespace infra::codec
