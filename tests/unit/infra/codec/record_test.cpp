/*
 * Exercises the record codec in both directions. Sample structs describe their fields in a static
 * Record; the tests decode them from parsed values, JSON text, request documents and YAML, and
 * encode them again. Table-driven tests mostly go through check, which compares error kind,
 * message and field path. Two rules recur: errors from text usually end with a line and column
 * that a parsed value cannot give, and text written straight from a record must match the text of
 * the tree built from it. Tests share only the record descriptions, so their order does not
 * matter.
 */
#include "infra/codec/record.h"

#include <gtest/gtest.h>

#include <cmath>

namespace infra::codec {
namespace {

// Small records of the shapes the system uses.
struct Target {
  std::string server;
  std::optional<std::string> tool;
  std::optional<std::uint64_t> timeout;
  bool operator==(const Target&) const = default;
  // The description is built on the first call and handed out by const reference. Its field order
  // decides the array form and the key order of ordered text, so moving an entry changes both.
  static const Record<Target>& record() {
    // With Absent::write_null an unset tool or timeout is written as null; a plain optional field
    // is left out of the output instead.
    static const Record<Target> r{"Target", {
        required("server", &Target::server),
        optional("tool", &Target::tool, Absent::write_null),
        optional("timeout", &Target::timeout, Absent::write_null),
    }};
    return r;
  }
};

// Places the required model behind three defaulted fields, at index 4. This is why the array ["a"]
// is reported as length 4 although it holds one element.
struct Agent {
  std::string id;
  std::vector<std::string> skills;
  bool cloud = false;
  // The member initializer is the default: a record read without this key keeps "local".
  std::string backend = "local";
  std::string model;
  std::optional<Target> target;
  std::optional<std::string> approval;
  bool operator==(const Agent&) const = default;
  static const Record<Agent>& record() {
    static const Record<Agent> r{"Agent", {
        required("id", &Agent::id),
        defaulted("skills", &Agent::skills),
        defaulted("cloud", &Agent::cloud),
        defaulted("backend", &Agent::backend),
        required("model", &Agent::model),
        optional("target", &Agent::target),
        optional("approval", &Agent::approval),
    }};
    return r;
  }
};

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
  static const Record<Point>& record() {
    // With Positional::complete the array form must hold every element, and a short array is
    // reported with its real length: [1] gives length 1.
    static const Record<Point> r{"Point", {required("x", &Point::x), required("y", &Point::y)},
                                 Positional::complete};
    return r;
  }
};

struct Doc {
  std::string id;
  std::optional<std::string> note;
  std::vector<Point> points;
  std::uint32_t version = 0;
  bool operator==(const Doc&) const = default;
  static const Record<Doc>& record() {
    // The optional note may be missing from a mapping, but in the array form it must hold its
    // place, if only as null.
    static const Record<Doc> r{"Doc", {
        required("id", &Doc::id),
        optional("note", &Doc::note),
        required("points", &Doc::points),
        required("version", &Doc::version),
    }, Positional::complete};
    return r;
  }
};

// Has one optional field per numeric type, so a row of the range table can set just the key it
// tests.
struct Numbers {
  std::optional<std::uint16_t> u16;
  std::optional<std::uint32_t> u32;
  std::optional<std::uint64_t> u64;
  std::optional<std::int64_t> i64;
  std::optional<double> f64;
  std::optional<float> f32;
  static const Record<Numbers>& record() {
    static const Record<Numbers> r{"Numbers", {
        optional("u16", &Numbers::u16), optional("u32", &Numbers::u32),
        optional("u64", &Numbers::u64), optional("i64", &Numbers::i64),
        optional("f64", &Numbers::f64), optional("f32", &Numbers::f32),
    }};
    return r;
  }
};

// Combines a free JSON value with a map of records. The arguments key must be present but may hold
// anything, null included; named is a std::map, so its keys are written sorted whatever the
// declared order of the fields.
struct Call {
  std::string name;
  json arguments;
  std::map<std::string, Point> named;
  static const Record<Call>& record() {
    static const Record<Call> r{"Call", {
        required("name", &Call::name),
        required("arguments", &Call::arguments),
        defaulted("named", &Call::named),
    }};
    return r;
  }
};

// A single field, to get the singular "1 element" in the length message.
struct One {
  std::string only;
  static const Record<One>& record() {
    static const Record<One> r{"One", {required("only", &One::only)}};
    return r;
  }
};

// Has no required key, so {} decodes; null is still refused, because a missing mapping is not an
// empty one.
struct Empty {
  std::optional<std::string> a;
  static const Record<Empty>& record() {
    static const Record<Empty> r{"Empty", {optional("a", &Empty::a)}};
    return r;
  }
};

struct ListPart {
  std::optional<std::string> dir;
  std::optional<std::uint64_t> limit;
  static const Record<ListPart>& record() {
    static const Record<ListPart> r{"ListPart", {optional("dir", &ListPart::dir), optional("limit", &ListPart::limit)}};
    return r;
  }
};

struct GetPart {
  std::string id;
  ListPart list;
  static const Record<GetPart>& record() {
    // flatten puts the keys of ListPart beside id in the same mapping instead of nesting them
    // under a key of their own.
    static const Record<GetPart> r{"GetPart", {required("id", &GetPart::id), flatten(&GetPart::list)}};
    return r;
  }
};

struct PathPart {
  std::optional<std::string> dir;
  static const Record<PathPart>& record() {
    static const Record<PathPart> r{"PathPart", {path_field(optional("dir", &PathPart::dir))}};
    return r;
  }
};

// Fields that name files beside one that does not.
struct Paths {
  std::string root;
  std::optional<std::string> tool;
  std::vector<std::string> extra;
  std::string label;
  static const Record<Paths>& record() {
    // The second argument of path_field is a prefix that the message puts before the offending
    // path. Without it the message is a fixed sentence that does not show the path.
    static const Record<Paths> r{"Paths", {
        path_field(required("root", &Paths::root), "not a directory: "),
        path_field(optional("tool", &Paths::tool)),
        path_field(defaulted("extra", &Paths::extra)),
        required("label", &Paths::label),
    }};
    return r;
  }
};

// A path field met through a flattened record (which reads only from a mapping).
struct FlatPaths {
  std::string label;
  PathPart part;
  static const Record<FlatPaths>& record() {
    static const Record<FlatPaths> r{"FlatPaths", {required("label", &FlatPaths::label), flatten(&FlatPaths::part)}};
    return r;
  }
};

// A request record whose list refuses null, holding a record nested in it.
struct Ask {
  std::vector<std::string> patterns;
  std::uint32_t depth = 3;
  std::optional<Agent> agent;
  static const Record<Ask>& record() {
    // Both patterns and depth may be left out, but a request that sends null gets the default for
    // depth and an error for patterns.
    static const Record<Ask> r{"Ask", {
        null_refused(defaulted("patterns", &Ask::patterns)),
        defaulted("depth", &Ask::depth),
        optional("agent", &Ask::agent),
    }};
    return r;
  }
};

enum class Source { value, text };

struct Case {
  Source source;
  const char* input;
  const char* message;  // nullptr: decodes
  // Stays empty when the error concerns the outermost record itself, such as a missing field or a
  // wrong length.
  const char* path = "";
};

// Decodes one row through the entry point its source names and compares the outcome. An ASSERT
// that fails here returns from this function only, so the caller's loop goes on with the next row.
template <class T>
void check(const Case& c) {
  // The marker shows whether a failing decode sets the path: if it were left alone, "unset" would
  // not match a row that expects an empty path.
  std::string path = "unset";
  Result<T> r = c.source == Source::value ? decode_json<T>(json::parse(c.input), &path)
                                          : decode_json_text<T>(c.input, &path);
  if (c.message == nullptr) {
    EXPECT_TRUE(r.ok()) << c.input << ": " << (r.ok() ? "" : r.error().message());
    return;
  }
  ASSERT_FALSE(r.ok()) << c.input;
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParams);
  EXPECT_EQ(r.error().message(), c.message) << c.input;
  EXPECT_EQ(path, c.path) << c.input;
}

constexpr Source V = Source::value;
// This constant is unrelated to the type parameter T of check; it just keeps the table rows short.
constexpr Source T = Source::text;

TEST(RecordTest, ErrorTemplates) {
  const Case cases[] = {
      // missing field: the first required one in declaration order
      {V, R"({"skills":[]})", "missing field `id`"},
      {V, R"({"id":"a"})", "missing field `model`"},
      {T, "{\"id\":\"a\"\n}", "missing field `model` at line 2 column 1"},
      // duplicate field, only for the record's own keys
      {T, R"({"id":"a","model":"m","id":"a"})", "duplicate field `id` at line 1 column 26"},
      {T, R"({"id":"a","model":"m","extra":1,"extra":2})", nullptr},
      // a wrong value met before the repeated key is reported first, as in the text
      {T, R"({"id":5,"id":"a"})", "invalid type: integer `5`, expected a string at line 1 column 7", "id"},
      // invalid type, with the kinds named
      {V, R"({"id":5,"model":"m"})", "invalid type: integer `5`, expected a string", "id"},
      {V, R"({"id":-5,"model":"m"})", "invalid type: integer `-5`, expected a string", "id"},
      {V, R"({"id":1.5,"model":"m"})", "invalid type: floating point `1.5`, expected a string", "id"},
      {V, R"({"id":true,"model":"m"})", "invalid type: boolean `true`, expected a string", "id"},
      {V, R"({"id":null,"model":"m"})", "invalid type: null, expected a string", "id"},
      {V, R"({"id":[],"model":"m"})", "invalid type: sequence, expected a string", "id"},
      {V, R"({"id":{},"model":"m"})", "invalid type: map, expected a string", "id"},
      {V, R"({"id":"a","model":"m","cloud":"yes"})", "invalid type: string \"yes\", expected a boolean", "cloud"},
      {V, R"({"id":"a","model":"m","skills":"x"})", "invalid type: string \"x\", expected a sequence", "skills"},
      {V, R"({"id":"a","model":"m","skills":null})", "invalid type: null, expected a sequence", "skills"},
      {V, R"({"id":"a","model":"m","skills":["x",2]})", "invalid type: integer `2`, expected a string", "skills[1]"},
      {V, R"({"id":"a","model":"m","target":"x"})", "invalid type: string \"x\", expected struct Target", "target"},
      {V, R"({"id":"a","model":"m","target":{}})", "missing field `server`", "target"},
      {V, R"({"id":"a","model":"m","target":{"server":"s","timeout":-5}})",
       "invalid value: integer `-5`, expected u64", "target.timeout"},
      {V, R"({"id":"a","model":"m","target":{"server":"s","timeout":2.5}})",
       "invalid type: floating point `2.5`, expected u64", "target.timeout"},
      {T, "{\"id\":\"a\",\"model\":\"m\",\n \"target\": {\"server\": 7}}",
       "invalid type: integer `7`, expected a string at line 2 column 23", "target.server"},
      {T, "{\"id\": [1]}", "invalid type: sequence, expected a string at line 1 column 8", "id"},
      {V, R"("text")", "invalid type: string \"text\", expected struct Agent"},
      {V, R"("a\"b\n\u0001")", "invalid type: string \"a\\\"b\\n\\u{1}\", expected struct Agent"},
      // nulls read as absent for optional fields
      {V, R"({"id":"a","model":"m","target":null,"approval":null})", nullptr},
      // syntax errors of a text come first
      {T, R"({"id":"a",})", "trailing comma at line 1 column 11"},
  };
  for (const auto& c : cases) check<Agent>(c);
  // Absent params arrive as null and are refused even when every key is optional.
  check<Empty>({V, "null", "invalid type: null, expected struct Empty"});
  check<Empty>({V, "{}", nullptr});
}

TEST(RecordTest, IntegerRanges) {
  // An integer out of range is an invalid value, anything else an invalid type.
  // 18446744073709551616 is one more than the largest u64, so it has already become a floating
  // point number when the field sees it. 9223372036854775808 still fits u64 and is therefore
  // reported as an integer too large for i64. -0 counts as floating point, because no integer
  // keeps its sign.
  const Case cases[] = {
      {V, R"({"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i64":-9223372036854775808})", nullptr},
      {V, R"({"u16":65536})", "invalid value: integer `65536`, expected u16", "u16"},
      {V, R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32", "u32"},
      {V, R"({"u32":-1})", "invalid value: integer `-1`, expected u32", "u32"},
      {V, R"({"u32":2.5})", "invalid type: floating point `2.5`, expected u32", "u32"},
      {V, R"({"u32":"1"})", "invalid type: string \"1\", expected u32", "u32"},
      {V, R"({"u64":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64", "u64"},
      {V, R"({"i64":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64", "i64"},
      {V, R"({"f64":1,"f32":-2})", nullptr},
      {V, R"({"f64":"1"})", "invalid type: string \"1\", expected f64", "f64"},
      {T, R"({"u32":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 9", "u32"},
  };
  for (const auto& c : cases) check<Numbers>(c);
  auto n = decode_json<Numbers>(json::parse(R"({"f32":0.1,"f64":100})"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n->f32, 0.1f);
  // The float is written with the shortest digits that identify it as a float, not with those of
  // its double value, and 100 gains ".0" because the field is a double.
  EXPECT_EQ(encode_json_text(*n), R"({"f64":100.0,"f32":0.1})");
}

TEST(RecordTest, PositionalForms) {
  // A surplus element is worded differently by source. A parsed value knows its size and reports
  // length 8 for seven fields; a text is refused at the extra element itself, here the 1 in column
  // 34. A nested record may also be an array: ["s"] reads as a Target with its two optional fields
  // unset.
  const Case agent[] = {
      // defaulted and optional fields may be left off the end; the length named is the position
      // of the first required field that is missing
      {V, R"(["a",[],false,"x","m"])", nullptr},
      {V, R"(["a"])", "invalid length 4, expected struct Agent with 7 elements"},
      {V, R"([])", "invalid length 0, expected struct Agent with 7 elements"},
      {V, R"(["a",[],false,"x","m",{"server":"s"},null])", nullptr},
      {V, R"(["a",[],false,"x","m",["s"],null])", nullptr},
      {V, R"(["a",[],false,"x","m",[],null])", "invalid length 0, expected struct Target with 3 elements", "[5]"},
      {V, R"(["a",[],false,"x","m",null,null,1])", "invalid length 8, expected fewer elements in array"},
      {T, R"(["a",[],false,"x","m",null,null, 1])", "trailing characters at line 1 column 34"},
      {V, R"(["a",[],false,"x",5])", "invalid type: integer `5`, expected a string", "[4]"},
      {T, R"(["a"])", "invalid length 4, expected struct Agent with 7 elements at line 1 column 5"},
  };
  for (const auto& c : agent) check<Agent>(c);
  // Paths into arrays are built from indices: [2][0] is the first point of the third element. The
  // length beside it is that of the inner array, not of the document.
  const Case doc[] = {
      // every element is needed, optional ones included
      {V, R"(["d",null,[[1,2]],3])", nullptr},
      {V, R"(["d",null,[[1,2]]])", "invalid length 3, expected struct Doc with 4 elements"},
      {V, R"(["d"])", "invalid length 1, expected struct Doc with 4 elements"},
      {V, R"(["d",null,[[1]],3])", "invalid length 1, expected struct Point with 2 elements", "[2][0]"},
      {V, R"(["d",null,[],3,4])", "invalid length 5, expected fewer elements in array"},
      {T, R"(["d",null,[],3,4])", "trailing characters at line 1 column 16"},
      {V, R"({"id":"d","points":[],"version":4294967296})", "invalid value: integer `4294967296`, expected u32", "version"},
  };
  for (const auto& c : doc) check<Doc>(c);
  check<One>({V, R"([])", "invalid length 0, expected struct One with 1 element"});
}

// A request reads null for a key that may be left out as the key left out: a defaulted field
// keeps its default, in nested records too and in the array form. Required fields, fields
// declared null_refused and everything read as declared (a file, a stored record) still refuse
// it.
TEST(RecordTest, ARequestReadsNullAsAKeyLeftOut) {
  // Each row that decodes names in same_as an input with the same meaning but without the nulls.
  // In the array form the nulls must keep their places, since later elements are found by
  // position.
  const struct {
    const char* input;
    const char* message;  // nullptr: reads as `same_as`
    const char* same_as;
  } cases[] = {
      {R"({"id":"a","model":"m","skills":null,"cloud":null,"backend":null})", nullptr, R"({"id":"a","model":"m"})"},
      {R"(["a",null,null,null,"m",null,null])", nullptr, R"(["a",[],false,"local","m"])"},
      {R"({"id":null,"model":"m"})", "invalid type: null, expected a string", nullptr},
      {R"({"id":"a","model":"m","target":{"server":null}})", "invalid type: null, expected a string", nullptr},
  };
  for (const auto& c : cases) {
    Result<Agent> read = decode_request<Agent>(json::parse(c.input));
    if (c.message != nullptr) {
      ASSERT_FALSE(read.ok()) << c.input;
      EXPECT_EQ(read.error().message(), c.message) << c.input;
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.input << ": " << read.error().message();
    EXPECT_EQ(*read, *decode_json<Agent>(json::parse(c.same_as))) << c.input;
    // The same input read as declared must fail, which shows that the leniency belongs to
    // decode_request. Calling rfind with position 0 tests for a prefix, so the field's expected
    // kind may vary.
    EXPECT_EQ(decode_json<Agent>(json::parse(c.input)).error().message().rfind("invalid type: null", 0), 0u);
  }

  // The outer null leaves depth at its initializer 3, and the null inside the agent shows that the
  // request rule reaches nested records.
  Result<Ask> nested = decode_request<Ask>(json::parse(R"({"depth":null,"agent":{"id":"a","model":"m","cloud":null}})"));
  ASSERT_TRUE(nested.ok()) << nested.error().message();
  EXPECT_EQ(nested->depth, 3u);
  EXPECT_FALSE(nested->agent->cloud);
  std::string path;
  Result<Ask> refused = decode_request<Ask>(json::parse(R"({"patterns":null})"), &path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "invalid type: null, expected a sequence");
  EXPECT_EQ(path, "patterns");

  // A request body: text positions, and a key given twice is still one too many.
  auto doc = read_json(R"({"id":"a","model":"m","cloud":null,"cloud":true})");
  ASSERT_TRUE(doc.ok());
  // The first cloud is null and reads as left out, yet it still counts as seen, so the second one
  // is a duplicate. Column 42 is the closing quote of that second key.
  EXPECT_EQ(decode_request_document<Agent>(*doc).error().message(), "duplicate field `cloud` at line 1 column 42");
}

TEST(RecordTest, FreeValuesAndMaps) {
  // A free value keeps the later of two equal keys and holds null.
  auto c = decode_json_text<Call>(R"({"name":"n","arguments":{"a":1,"a":2},"named":{"p":{"x":1,"y":2},"p":[3,4]}})");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->arguments, json::parse(R"({"a":2})"));
  // The map follows the same rule for repeated keys: the later p wins, and it may use the array
  // form of Point although the earlier one was a mapping.
  EXPECT_EQ(c->named.at("p"), (Point{3, 4}));
  auto n = decode_json<Call>(json::parse(R"({"name":"n","arguments":null})"));
  ASSERT_TRUE(n.ok());
  // For a free value null is content, not absence; leaving the key out is the error tested next.
  EXPECT_TRUE(n->arguments.is_null());
  auto missing = decode_json<Call>(json::parse(R"({"name":"n"})"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "missing field `arguments`");
  auto bad = decode_json<Call>(json::parse(R"({"name":"n","arguments":1,"named":{"p":{"x":"1","y":2}}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid type: string \"1\", expected f64");
}

TEST(RecordTest, FlattenedRecordsReadOnlyFromAMapping) {
  // The key other belongs to neither the outer nor the flattened record and is ignored, as unknown
  // keys are elsewhere.
  auto g = decode_json<GetPart>(json::parse(R"({"id":"a","dir":"d","limit":3,"other":1})"));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->id, "a");
  EXPECT_EQ(g->list.dir, "d");
  EXPECT_EQ(g->list.limit, 3u);
  // Writing puts the flattened keys back on the outer level, at the place where flatten stands in
  // the declaration.
  EXPECT_EQ(encode_json_text(*g), R"({"id":"a","dir":"d","limit":3})");
  // An array is refused by its type and not by its length, since the array form does not exist
  // here. Repeated keys are also caught when they belong to the flattened record, with the
  // position of the second one.
  const Case cases[] = {
      {V, R"(["a"])", "invalid type: sequence, expected struct GetPart"},
      {V, R"({"dir":"d"})", "missing field `id`"},
      {T, R"({"id":"a","limit":1,"limit":2})", "duplicate field `limit` at line 1 column 27"},
      {V, R"({"id":"a","limit":"x"})", "invalid type: string \"x\", expected u64", "limit"},
  };
  for (const auto& c : cases) check<GetPart>(c);
}

TEST(RecordTest, APathFieldHoldingANulIsRefusedWithItsOwnMessage) {
  // The length is given explicitly because a string built from the bare literal would end at the
  // NUL and be empty.
  const std::string nul("\0", 1);
  struct PathCase {
    Source source;
    std::string input;
    std::optional<std::string> message;  // none: decodes
  };
  // The first row decodes although its label holds a NUL, because label is not declared as a path
  // field. In the others the message carries the path in full, with the NUL byte and what follows
  // it: "/r", NUL, "/x". Each element of a list is checked, not just the first.
  const PathCase cases[] = {
      {V, R"({"root":"/r","tool":null,"extra":["a"],"label":"a\u0000b"})", std::nullopt},
      {V, R"({"root":"/r\u0000/x","label":"l"})", "not a directory: /r" + nul + "/x"},
      {V, R"({"root":"\u0000","label":"l"})", "not a directory: " + nul},
      {V, R"({"root":"/r","tool":"t\u0000","label":"l"})", "path holds a NUL character"},
      {V, R"({"root":"/r","extra":["a","b\u0000"],"label":"l"})", "path holds a NUL character"},
      // refused where it is met, before a missing field is looked for
      {V, R"({"root":"/r\u0000"})", "not a directory: /r" + nul},
      {V, R"(["/r\u0000",null,[],"l"])", "not a directory: /r" + nul},
      // the command's message as it is: no position, no field path
      {T, R"({"label":"l",
              "root":"/r\u0000"})", "not a directory: /r" + nul},
  };
  for (const auto& c : cases) {
    Result<Paths> r = c.source == V ? decode_json<Paths>(json::parse(c.input)) : decode_json_text<Paths>(c.input);
    if (!c.message) {
      EXPECT_TRUE(r.ok()) << c.input << ": " << (r.ok() ? "" : r.error().message());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParams) << c.input;
    EXPECT_EQ(r.error().message(), *c.message) << c.input;
  }
  // The check belongs to the field's description in PathPart, so it also applies when that record
  // is flattened into another.
  auto flat = decode_json<FlatPaths>(json::parse(R"({"dir":"d\u0000","label":"l"})"));
  ASSERT_FALSE(flat.ok());
  EXPECT_EQ(flat.error().message(), "path holds a NUL character");
}

TEST(RecordTest, WritersKeepTheirKeyOrders) {
  Agent a;
  a.id = "a1";
  a.model = "m";
  a.skills = {"s"};
  // With tool and timeout unset and approval unset as well, one value shows both ways of treating
  // an absent field.
  a.target = Target{"srv", std::nullopt, std::nullopt};
  // Optional fields: left out, or written as null, as declared.
  EXPECT_EQ(encode_json_text(a),
            R"({"id":"a1","skills":["s"],"cloud":false,"backend":"local","model":"m",)"
            R"("target":{"server":"srv","tool":null,"timeout":null}})");
  // encode_json builds a json object, which keeps its keys sorted; hence timeout comes before tool
  // here, against the declared order.
  EXPECT_EQ(encode_json(a).dump(),
            R"({"backend":"local","cloud":false,"id":"a1","model":"m","skills":["s"],)"
            R"("target":{"server":"srv","timeout":null,"tool":null}})");
  // x is a double, so 1 is written as 1.0 even though it has no fraction.
  EXPECT_EQ(encode_pretty_json(Point{1, 2.5}), "{\n  \"x\": 1.0,\n  \"y\": 2.5\n}");
  // Lists and optionals of records at the top.
  EXPECT_EQ(encode_json_text(std::vector<Point>{{1, 2}}), R"([{"x":1.0,"y":2.0}])");
  // An empty optional at the top has no enclosing key to leave out, so it becomes null.
  EXPECT_EQ(encode_json_text(std::optional<Point>{}), "null");
  // Non-finite numbers have no JSON form.
  EXPECT_EQ(encode_json_text(Point{NAN, INFINITY}), R"({"x":null,"y":null})");
}

TEST(RecordTest, WrittenTextReadsBackEqual) {
  Agent a;
  a.id = "\xc3\xa9t\xc3\xa9 \"q\"\n";
  a.model = "m";
  a.cloud = true;
  a.skills = {"x", "", "z"};
  // The timeout is the largest u64, which a detour through double would round.
  a.target = Target{"s", "tool", 18446744073709551615ull};
  a.approval = "all";
  // Both layouts must read back to the same record, since white space carries no meaning.
  for (const std::string& text : {encode_json_text(a), encode_pretty_json(a)}) {
    auto back = decode_json_text<Agent>(text);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(*back, a);
  }
  auto from_value = decode_json<Agent>(encode_json(a));
  ASSERT_TRUE(from_value.ok());
  EXPECT_EQ(*from_value, a);
  // Defaults fill in what was absent; absent optionals stay out when written again.
  auto minimal = decode_json<Agent>(json::parse(R"({"id":"a","model":"m","unknown":{"deep":[1]}})"));
  ASSERT_TRUE(minimal.ok());
  EXPECT_EQ(minimal->backend, "local");
  // Defaulted fields are written even when the input lacked them, and the unknown key is not
  // carried over.
  EXPECT_EQ(encode_json_text(*minimal), R"({"id":"a","skills":[],"cloud":false,"backend":"local","model":"m"})");
}

// A call whose texts need escapes and whose free value nests, and an agent with a target.
Call awkward_call() {
  Call call;
  call.name = "bad \xff utf-8, \"quoted\"\n";
  call.arguments = json::parse(R"({"z":[1,2.5,{"b":null,"a":"\u00e9"}],"a":{},"m":[],"n":-3})");
  // The keys are given in reverse so that sorting shows, and the NaN must come out as null.
  call.named = {{"q", Point{1, -0.5}}, {"p", Point{NAN, 2}}};
  return call;
}
Agent targeted_agent() {
  Agent agent;
  agent.id = "a";
  agent.model = "m";
  agent.target = Target{"s", std::nullopt, 7};
  return agent;
}

// The compact text is written straight from the value; it must be byte for byte the text of
// the ordered tree the other writers build.
TEST(RecordTest, CompactTextMatchesTheOrderedTree) {
  const Call call = awkward_call();
  const Agent agent = targeted_agent();
  // The flattened sample is obtained by decoding, so its list is filled in the same way as from
  // real input.
  auto with_list = decode_json<GetPart>(json::parse(R"({"id":"a","dir":"d","limit":3})"));
  ASSERT_TRUE(with_list.ok());

  // Each line encodes one value twice, directly and through encode_ordered. A change to field
  // order, null handling or number text has to be made in both writers, or these comparisons fail.
  EXPECT_EQ(encode_json_text(call), to_compact(encode_ordered(call)));
  EXPECT_EQ(encode_json_text(agent), to_compact(encode_ordered(agent)));
  EXPECT_EQ(encode_json_text(*with_list), to_compact(encode_ordered(*with_list)));
  EXPECT_EQ(encode_json_text(std::vector<Call>{call, call}), to_compact(encode_ordered(std::vector<Call>{call, call})));
  EXPECT_EQ(encode_json_text(std::optional<Call>{}), "null");
  EXPECT_EQ(encode_json_text(Empty{}), "{}");
  // The free value keeps its own (sorted) key order inside the declared one.
  EXPECT_EQ(encode_json_text(call),
            "{\"name\":\"bad \xef\xbf\xbd utf-8, \\\"quoted\\\"\\n\","
            R"("arguments":{"a":{},"m":[],"n":-3,"z":[1,2.5,{"a":"é","b":null}]},)"
            R"("named":{"p":{"x":null,"y":2.0},"q":{"x":1.0,"y":-0.5}}})");
}

// A command's result goes on the wire as the sorted text of its value, written straight from
// the record: byte for byte the text of the value encode_json builds.
TEST(RecordTest, SortedTextMatchesTheValue) {
  Call call;
  call.name = "bad \xff utf-8";
  call.arguments = json::parse(R"({"z":[1,2.5,{"b":null,"a":"\u00e9"}],"a":{},"n":-3})");
  call.named = {{"q", Point{1, -0.5}}, {"p", Point{NAN, 2}}};
  Agent agent;
  agent.id = "a";
  agent.model = "m";
  agent.skills = {"s", "t"};
  agent.target = Target{"s", std::nullopt, 7};
  Numbers numbers;
  numbers.f32 = 0.1f;
  numbers.f64 = 1e20;
  numbers.i64 = -9;
  numbers.u64 = 18446744073709551615ull;
  auto with_list = decode_json<GetPart>(json::parse(R"({"id":"a","dir":"d","limit":3})"));
  ASSERT_TRUE(with_list.ok());
  // append_sorted_json_text adds to the string it is given, so each call starts from an empty one.
  auto sorted = [](const auto& v) {
    std::string out;
    append_sorted_json_text(out, v);
    return out;
  };
  EXPECT_EQ(sorted(call), to_compact(encode_json(call)));
  EXPECT_EQ(sorted(agent), to_compact(encode_json(agent)));
  EXPECT_EQ(sorted(numbers), to_compact(encode_json(numbers)));
  // Sorting has to merge the flattened keys with the record's own: dir comes before id and limit
  // after it, so the inner record cannot be written as one block.
  EXPECT_EQ(sorted(*with_list), to_compact(encode_json(*with_list)));
  EXPECT_EQ(sorted(std::vector<Agent>{agent, Agent{}}), to_compact(encode_json(std::vector<Agent>{agent, Agent{}})));
  EXPECT_EQ(sorted(std::optional<Agent>{}), "null");
  EXPECT_EQ(sorted(Empty{}), "{}");
  // The literal guards against both writers being wrong in the same way. Sorting applies on every
  // level: inside target, timeout now precedes tool.
  EXPECT_EQ(sorted(agent), R"({"backend":"local","cloud":false,"id":"a","model":"m","skills":["s","t"],)"
                           R"("target":{"server":"s","timeout":7,"tool":null}})");
}

// A JsonNode field is the read tree's own node; an input without JSON nodes has none to give.
TEST(RecordTest, AJsonNodeIsTheNodeThatWasRead) {
  struct Envelope {
    std::string method;
    JsonNode params;
    static const Record<Envelope>& record() {
      static const Record<Envelope> r{"Envelope", {required("method", &Envelope::method),
                                                   defaulted("params", &Envelope::params)}};
      return r;
    }
  };
  auto doc = read_json(R"({"method":"m","params":{"b":[1],"a":null}})");
  ASSERT_TRUE(doc.ok());
  auto read = decode_request_document<Envelope>(*doc);
  ASSERT_TRUE(read.ok());
  // Addresses are compared, not contents: the field refers to the node inside doc, so doc must
  // outlive each use of params.
  EXPECT_EQ(&read->params.value(), &doc->root().at("params"));
  auto bare = decode_request_document<Envelope>(*read_json(R"({"method":"m","params":null})"));
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->params.value().is_null());
  // YAML input offers no JSON node, so the mapping is refused. The message here carries the field
  // path as a prefix, and column 9 is the opening brace after "params: ".
  auto from_yaml = decode_yaml<Envelope>("method: m\nparams: {a: 1}\n");
  ASSERT_FALSE(from_yaml.ok());
  EXPECT_EQ(from_yaml.error().message(),
            "params: invalid type: map, expected any valid JSON value at line 2 column 9");
}

// The pretty text is written straight from the value too, also as it stands some levels down
// in an enclosing text: byte for byte the ordered tree's, at every depth.
TEST(RecordTest, PrettyTextMatchesTheOrderedTree) {
  const Call call = awkward_call();
  Agent agent = targeted_agent();
  // The empty string among the skills must still take a line of its own; bare, by contrast, has an
  // empty list, which stays on one line as [].
  agent.skills = {"x", "", "z"};
  Agent bare;
  bare.id = "b";
  bare.model = "m";
  auto with_list = decode_json<GetPart>(json::parse(R"({"id":"a","dir":"d","limit":3})"));
  ASSERT_TRUE(with_list.ok());
  const std::vector<std::pair<std::string, ordered_json>> trees = {
      {encode_pretty_json(*with_list), encode_ordered(*with_list)},
      {encode_pretty_json(call), encode_ordered(call)},
      {encode_pretty_json(agent), encode_ordered(agent)},
      {encode_pretty_json(bare), encode_ordered(bare)},
      {encode_pretty_json(std::vector<Call>{call, Call{}}), encode_ordered(std::vector<Call>{call, Call{}})},
      {encode_pretty_json(std::vector<Point>{}), encode_ordered(std::vector<Point>{})},
      {encode_pretty_json(std::optional<Agent>{}), encode_ordered(std::optional<Agent>{})},
      {encode_pretty_json(Empty{}), encode_ordered(Empty{})},
  };
  // The text written directly is compared with to_pretty of the tree, so this test checks
  // agreement between the two writers, while PrettyLayout in the writer's own tests fixes the
  // layout itself.
  for (const auto& [text, tree] : trees) EXPECT_EQ(text, to_pretty(tree));
  for (std::size_t depth : {1u, 3u}) {
    std::string at;
    // The depth indents the lines after the first, which continues whatever line the enclosing
    // text is on.
    append_pretty_value_text(at, std::vector<Agent>{agent, bare}, depth);
    std::string reindented;
    for (char c : to_pretty(encode_ordered(std::vector<Agent>{agent, bare}))) {
      reindented += c;
      // A line break inside a string value is written as an escape, so each raw one ends a layout
      // line. At depth 3 six spaces follow it, two per level.
      if (c == '\n') reindented.append(depth * 2, ' ');
    }
    EXPECT_EQ(at, reindented) << depth;
  }
}

TEST(RecordTest, PathPrefix) {
  // An empty path adds neither a prefix nor a colon, so errors about the record itself keep their
  // plain wording.
  EXPECT_EQ(with_path("", "missing field `method`"), "missing field `method`");
  EXPECT_EQ(with_path("method", "invalid type: integer `5`, expected a string"),
            "method: invalid type: integer `5`, expected a string");
}

}  // namespace
}  // namespace infra::codec
