/*
 * Pins how api target records are read from and written to YAML and JSON. The reading tests decode
 * a small document and check either its fields or a fragment of the error message; the writing
 * tests encode a record and compare text, keys or a round trip. The two formats share field names
 * but not every rule: JSON also takes a record as a positional array, which YAML refuses. The last
 * test reads the older file layout, whose entries from_legacy turns into the current record.
 */
#include "feature/api_target/definition.h"

#include <gtest/gtest.h>

#include "infra/codec/record.h"

namespace feature::api_target {
namespace {

namespace codec = infra::codec;
using nlohmann::json;

TEST(ApiTargetRecords, MinimalFileReadsWithDefaultsAndWritesEveryKey) {
  // These three keys are the required ones; everything else falls back to a default.
  auto target = codec::decode_yaml<ApiTargetDefinition>("id: shop\nname: Shop\nbaseUrl: http://localhost/\n");
  ASSERT_TRUE(target.ok()) << target.error().message();
  EXPECT_FALSE(target->description);
  EXPECT_FALSE(target->structure_notes);
  EXPECT_TRUE(target->headers.empty());
  EXPECT_FALSE(target->allow_remote);
  EXPECT_TRUE(target->endpoints.empty());

  const std::string yaml = codec::encode_yaml(*target);
  // All eight keys are written, unset ones as null or empty, in the order of the record's fields.
  // The JSON form sorts its keys instead.
  EXPECT_EQ(yaml,
            "id: shop\nname: Shop\nbaseUrl: http://localhost/\ndescription: null\n"
            "structureNotes: null\nheaders: {}\nallowRemote: false\nendpoints: []\n");
  auto again = codec::decode_yaml<ApiTargetDefinition>(yaml);
  ASSERT_TRUE(again.ok());
  // Whole-record equality shows that a written null, {} or [] reads back as the same default as a
  // missing key.
  EXPECT_EQ(*again, *target);
}

TEST(ApiTargetRecords, EndpointsRoundTripWithAllSixKeys) {
  // The lower-case method must survive as written, since changing its case is not the codec's job.
  // The second endpoint carries quotes, braces and a line break, which YAML has to quote or escape
  // for the round trip to hold.
  ApiTargetDefinition target{"t", "T", "http://localhost", "d", std::nullopt,
                             {{"X-Key", "v"}}, true,
                             {{"get", "/a", 204, std::nullopt, "desc", std::nullopt},
                              {"POST", "/b", 200, "{\"x\":1}", std::nullopt, "n\nmore"}}};
  const std::string yaml = codec::encode_yaml(target);
  // A search for a fragment, not a comparison of the whole text: it fixes key order, indentation
  // and the explicit nulls of the first endpoint and leaves the quoting in the second one open.
  EXPECT_NE(yaml.find("endpoints:\n- method: get\n  path: /a\n  expectStatus: 204\n  body: null\n"
                      "  description: desc\n  notes: null\n"),
            std::string::npos)
      << yaml;
  auto again = codec::decode_yaml<ApiTargetDefinition>(yaml);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, target);
  const json j = codec::encode_json(target);
  EXPECT_EQ(j["endpoints"][0]["body"], nullptr);
  EXPECT_EQ(j["structureNotes"], nullptr);
}

struct ReadCase {
  const char* yaml;
  const char* error;  // part of the message; nullptr when the read succeeds
};

TEST(ApiTargetRecords, YamlReadingRules) {
  const std::string head = "id: a\nname: A\nbaseUrl: http://localhost\n";
  // A repeated known field is an error, but a repeated unknown key or header name is not.
  // expectStatus must fit 0 to 65535, so 70000 and -1 both fail. A sequence in place of a record
  // is refused at the top level and for an endpoint, and a key that is itself a sequence cannot
  // name a field.
  const ReadCase cases[] = {
      {"id: a\nbaseUrl: x\n", "missing field `name`"},
      {"id: a\nname: A\nbaseUrl: x\nbaseUrl: y\n", "duplicate field `baseUrl`"},
      {"id: a\nname: A\nbaseUrl: x\nextra: 1\nextra: 2\n", nullptr},
      {"id: a\nname: A\nbaseUrl: x\nheaders: {k: 1, k: 2}\n", nullptr},
      {"id: a\nname: A\nbaseUrl: x\nendpoints: [{method: GET, path: /, expectStatus: 70000}]\n", "u16"},
      {"id: a\nname: A\nbaseUrl: x\nendpoints: [{method: GET, path: /, expectStatus: -1}]\n", "u16"},
      {"id: a\nname: A\nbaseUrl: x\nendpoints: {method: GET}\n", "a sequence"},
      {"- id: a\n", "struct ApiTargetDefinition"},
      {"id: a\nname: A\nbaseUrl: x\nendpoints: [[GET, /]]\n", "struct ApiEndpointDefinition"},
      {"id: a\nname: A\nbaseUrl: x\n[k]: v\n", "field identifier"},
      {"id: a\nname: A\nbaseUrl: x\ndescription: null\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto target = codec::decode_yaml<ApiTargetDefinition>(c.yaml);
    if (c.error == nullptr) {
      EXPECT_TRUE(target.ok()) << target.error().message();
    } else {
      ASSERT_FALSE(target.ok());
      EXPECT_NE(target.error().message().find(c.error), std::string::npos) << target.error().message();
    }
  }
  auto headers = codec::decode_yaml<ApiTargetDefinition>(head + "headers: {k: 1, k: 2}\n");
  ASSERT_TRUE(headers.ok());
  // The later of two equal header names wins, and the plain number 2 is taken as the string "2".
  EXPECT_EQ(headers->headers.at("k"), "2");
  auto endpoint = codec::decode_yaml<ApiTargetDefinition>(
      head + "endpoints:\n  - {method: GET, path: /h, expect_status: 204}\n");
  ASSERT_TRUE(endpoint.ok());
  // The YAML key is expectStatus. The snake_case spelling counts as an unknown key and is ignored
  // without an error, so the status stays at its default 200 and does not become 204.
  EXPECT_EQ(endpoint->endpoints.at(0).expect_status, 200);
}

TEST(ApiTargetRecords, JsonNullsAndArrayForms) {
  struct Case {
    json value;
    const char* error;  // nullptr: reads
  };
  // Null is accepted for an optional field such as description, but not for headers, allowRemote
  // or endpoints, where leaving out the key is the way to get the default. As an array, a target
  // needs its first three elements. nlohmann turns a braced list of pairs that start with a string
  // into an object, so json::array is spelled out where an array is meant.
  const Case cases[] = {
      {{{"id", "a"}, {"name", "A"}, {"baseUrl", "u"}, {"description", nullptr}}, nullptr},
      {{{"id", "a"}, {"name", "A"}, {"baseUrl", "u"}, {"headers", nullptr}}, "invalid type: null"},
      {{{"id", "a"}, {"name", "A"}, {"baseUrl", "u"}, {"allowRemote", nullptr}}, "invalid type: null"},
      {{{"id", "a"}, {"name", "A"}, {"baseUrl", "u"}, {"endpoints", nullptr}}, "invalid type: null"},
      {{{"id", "a"}, {"name", "A"}, {"baseUrl", "u"},
        {"endpoints", {{{"method", "GET"}, {"path", "/"}, {"expectStatus", nullptr}}}}},
       "invalid type: null"},
      {json::array({"a", "A", "u"}), nullptr},
      {json::array({"a", "A"}), "struct ApiTargetDefinition with 8 elements"},
      {{{"id", "a"}, {"name", "A"}, {"baseUrl", "u"}, {"endpoints", {json::array({"GET"})}}},
       "struct ApiEndpointDefinition with 6 elements"},
      {"text", "struct ApiTargetDefinition"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto target = codec::decode_json<ApiTargetDefinition>(c.value);
    if (c.error == nullptr) {
      EXPECT_TRUE(target.ok()) << target.error().message();
    } else {
      ASSERT_FALSE(target.ok());
      EXPECT_NE(target.error().message().find(c.error), std::string::npos) << target.error().message();
    }
  }
  // All eight elements in field order, with the endpoint in array form too. It gives two of its
  // six elements, so the expected status falls back to 200.
  auto positional = codec::decode_json<ApiTargetDefinition>(
      json::array({"a", "A", "u", nullptr, nullptr, json::object(), false,
                   json::array({json::array({"GET", "/x"})})}));
  ASSERT_TRUE(positional.ok()) << positional.error().message();
  EXPECT_EQ(positional->endpoints.at(0).expect_status, 200);
}

TEST(ApiTargetRecords, JsonKeysComeOutSorted) {
  ApiTargetDefinition target{"a", "A", "u", std::nullopt, std::nullopt, {}, false,
                             {{"GET", "/", 200, std::nullopt, std::nullopt, std::nullopt}}};
  const json j = codec::encode_json(target);
  std::vector<std::string> keys;
  // nlohmann::json keeps object members in a sorted map, so iteration gives alphabetical keys
  // whatever order the fields were encoded in.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"allowRemote", "baseUrl", "description", "endpoints",
                                            "headers", "id", "name", "structureNotes"}));
  const json summary = codec::encode_json(ApiTargetSummary{"a", "A", "u", 1, true});
  EXPECT_EQ(summary, json::parse(R"({"baseUrl":"u","endpointCount":1,"id":"a","name":"A","readOnly":true})"));
}

TEST(ApiTargetRecords, LegacyFile) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // The older layout spells the key base_url, so baseUrl counts as unknown and the required field
  // is reported missing. The targets key must be there but may be empty.
  const Case cases[] = {
      {"other: 1\n", "missing field `targets`"},
      {"targets:\n  shop: {baseUrl: http://localhost}\n", "missing field `base_url`"},
      {"targets: {}\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto file = codec::decode_yaml<LegacyApiTargetsFile>(c.yaml);
    if (c.error == nullptr) {
      EXPECT_TRUE(file.ok());
    } else {
      ASSERT_FALSE(file.ok());
      EXPECT_NE(file.error().message().find(c.error), std::string::npos) << file.error().message();
    }
  }
  // The id shop is given twice on purpose: the second entry replaces the first, leaving one target
  // with the address on port 1.
  auto file = codec::decode_yaml<LegacyApiTargetsFile>(
      "targets:\n"
      "  shop:\n    base_url: http://old\n"
      "  shop:\n    base_url: http://localhost:1\n    name: ignored\n    allowRemote: true\n"
      "    endpoints:\n      - {method: GET, path: /h}\n");
  ASSERT_TRUE(file.ok()) << file.error().message();
  ASSERT_EQ(file->targets.size(), 1u);
  // The map key becomes both id and name. The name and allowRemote written in the entry have no
  // effect, so an older file cannot opt in to a remote host.
  const ApiTargetDefinition target = from_legacy("shop", file->targets.at("shop"));
  EXPECT_EQ(target.id, "shop");
  EXPECT_EQ(target.name, "shop");
  EXPECT_EQ(target.base_url, "http://localhost:1");
  EXPECT_FALSE(target.allow_remote);
  EXPECT_FALSE(target.structure_notes);
  ASSERT_EQ(target.endpoints.size(), 1u);
  EXPECT_EQ(target.endpoints[0].expect_status, 200);
}

}  // namespace
}  // namespace feature::api_target
