/*
 * Fixes the YAML and JSON forms of a workflow: its nodes, edges, settings and version. Documents
 * are decoded into WorkflowDefinition, checked field by field or by error text, and in several
 * tests encoded again to see what survives. The two formats follow different rules. YAML turns
 * plain scalars into text and is written in a fixed field order, while JSON insists on the right
 * types, sorts its keys and also accepts records as arrays of values. Optional settings keep
 * absent and empty apart, and that difference has to last through a round trip.
 */
#include "feature/workflow/definition/definition.h"

#include <gtest/gtest.h>

#include <cmath>

#include "infra/codec/record.h"

namespace feature::workflow::definition {
namespace {

namespace codec = infra::codec;
using nlohmann::json;

// A document with one node whose settings are `data` (YAML at the node's data indentation).
std::string with_data(const std::string& data) {
  return "id: w\nname: W\nnodes:\n  - id: n1\n    type: agent\n    position: {x: 1, y: 2}\n"
         "    data:\n" + data + "edges: []\nversion: 1\n";
}

TEST(WorkflowDefinitionTest, YamlReadRules) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;  // substring of the message; empty: reads
  };
  // When several fields are missing, the first in field order is named, so a document without id
  // and version reports id. 4294967296 is 2^32, one more than a u32 holds. A position without a
  // value counts as an empty record and thus lacks x, whereas plain text in place of a record is a
  // type error. A repeated field is refused even if its first value was null.
  const Case cases[] = {
      {"no_document", "", "EOF while parsing a value"},
      {"two_documents",
       "id: w\nname: W\nnodes: []\nedges: []\nversion: 1\n---\nid: b\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"missing_nodes", "id: w\nname: W\nedges: []\nversion: 1\n", "missing field `nodes`"},
      {"missing_version", "id: w\nname: W\nnodes: []\nedges: []\n", "missing field `version`"},
      {"missing_id_and_version", "name: W\nnodes: []\nedges: []\n", "missing field `id`"},
      {"fractional_version", "id: w\nname: W\nnodes: []\nedges: []\nversion: 2.5\n",
       "invalid type: floating point `2.5`, expected u32"},
      {"negative_version", "id: w\nname: W\nnodes: []\nedges: []\nversion: -1\n",
       "invalid value: integer `-1`, expected u32"},
      {"too_large_version", "id: w\nname: W\nnodes: []\nedges: []\nversion: 4294967296\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"duplicate_name", "id: w\nname: W\nname: W\nnodes: []\nedges: []\nversion: 1\n",
       "duplicate field `name`"},
      {"position_without_value",
       "id: w\nname: W\nnodes:\n  - id: n\n    type: input\n    position:\n    data: {label: L}\n"
       "edges: []\nversion: 1\n",
       "missing field `x`"},
      {"node_as_sequence", "id: w\nname: W\nnodes: [[n, input]]\nedges: []\nversion: 1\n",
       "expected struct WorkflowNode"},
      {"missing_data",
       "id: w\nname: W\nnodes:\n  - {id: n, type: input, position: {x: 0, y: 0}}\nedges: []\n"
       "version: 1\n",
       "missing field `data`"},
      {"data_without_label", with_data("      agentId: a\n      toolId: t\n"),
       "missing field `label`"},
      {"duplicate_label", with_data("      label: L\n      label: L\n"), "duplicate field `label`"},
      {"duplicate_agent_id_first_null", with_data("      label: L\n      agentId: ~\n      agentId: a\n"),
       "duplicate field `agentId`"},
      {"loop_too_large", with_data("      label: L\n      loopMaxIterations: 4294967296\n"),
       "invalid value"},
      {"loop_negative", with_data("      label: L\n      loopMaxIterations: -1\n"), "invalid value"},
      {"loop_fraction", with_data("      label: L\n      loopMaxIterations: 2.5\n"), "invalid type"},
      {"loop_quoted", with_data("      label: L\n      loopMaxIterations: \"3\"\n"), "invalid type"},
      {"tool_params_list_value", with_data("      label: L\n      toolParams: {a: [1]}\n"),
       "invalid type: sequence, expected a string"},
      {"data_as_text", with_data("      just text\n"), "expected struct WorkflowNodeData"},
      {"edge_missing_target",
       "id: w\nname: W\nnodes: []\nedges:\n  - {id: e, source: a}\nversion: 1\n",
       "missing field `target`"},
      {"coordinate_as_text",
       "id: w\nname: W\nnodes:\n  - id: n\n    type: input\n    position: {x: a, y: 0}\n"
       "    data: {label: L}\nedges: []\nversion: 1\n",
       "expected f64"},
  };
  for (const auto& c : cases) {
    auto w = codec::decode_yaml<WorkflowDefinition>(c.yaml);
    if (c.error.empty()) {
      EXPECT_TRUE(w.ok()) << c.name << ": " << w.error().message();
      continue;
    }
    ASSERT_FALSE(w.ok()) << c.name;
    // Matching a part of the message is enough here; the JSON table further down compares whole
    // messages.
    EXPECT_NE(w.error().message().find(c.error), std::string::npos)
        << c.name << " -> " << w.error().message();
  }
}

TEST(WorkflowDefinitionTest, YamlScalarsAsText) {
  // Text fields take a scalar as it is written, so 42 and true become "42" and "true". Keys the
  // record doesn't know, tags and the edge's label, are ignored, and nodes or edges without a
  // value would read as empty lists.
  auto w = codec::decode_yaml<WorkflowDefinition>(
      "id: 42\nname: true\ndescription: ~\ntags: [x]\nnodes:\nedges:\n"
      "  - {id: e, source: null, target: '', label: x}\nversion: 7\n");
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(w->id, "42");
  EXPECT_EQ(w->name, "true");
  EXPECT_FALSE(w->description);
  EXPECT_TRUE(w->nodes.empty());
  ASSERT_EQ(w->edges.size(), 1u);
  // A required text field has no way to be absent, so null is taken literally as the word. The
  // optional description above turns the same kind of value into no value.
  EXPECT_EQ(w->edges[0].source, "null");
  EXPECT_EQ(w->edges[0].target, "");

  struct DescriptionCase { const char* text; std::optional<std::string> expected; };
  // An unquoted null, in either letter case shown, or nothing after the colon leaves the field
  // unset. Quotes make it text: '' is a present but empty description and "null" is the four
  // letters.
  for (const auto& c : {DescriptionCase{"description: null\n", std::nullopt},
                        DescriptionCase{"description: NULL\n", std::nullopt},
                        DescriptionCase{"description:\n", std::nullopt},
                        DescriptionCase{"description: ''\n", ""},
                        DescriptionCase{"description: \"null\"\n", "null"}}) {
    auto d = codec::decode_yaml<WorkflowDefinition>(std::string("id: w\nname: W\n") + c.text +
                                                    "nodes: []\nedges: []\nversion: 1\n");
    ASSERT_TRUE(d.ok()) << c.text << d.error().message();
    EXPECT_EQ(d->description, c.expected) << c.text;
  }
}

TEST(WorkflowDefinitionTest, NodeSettingsReadAndWriteBack) {
  // Mixes the cases that are easy to confuse: a null agentId, an empty template, a number as text,
  // a repeated map key, a limit of zero and an unknown key.
  auto w = codec::decode_yaml<WorkflowDefinition>(with_data(
      "      label: true\n      agentId: ~\n      userPromptTemplate: ''\n      toolId: 42\n"
      "      toolParams:\n        expectedSlideCount: 10\n        filePath: a\n        filePath: b\n"
      "        empty: null\n      approvalTiming: Before\n      loopMaxIterations: 0\n"
      "      color: red\n"));
  ASSERT_TRUE(w.ok()) << w.error().message();
  const WorkflowNodeData& data = w->nodes[0].data;
  EXPECT_EQ(data.label, "true");
  // Null means unset, while the empty template on the next line stays a value of its own.
  EXPECT_FALSE(data.agent_id);
  EXPECT_EQ(data.user_prompt_template, "");
  EXPECT_EQ(data.tool_id, "42");
  ASSERT_TRUE(data.tool_params);
  // toolParams is a map and not a record, so a repeated filePath is no error and the later b wins.
  // Its values are required texts, which is why null becomes the word "null" and 10 becomes "10".
  EXPECT_EQ(*data.tool_params, (std::map<std::string, std::string>{
                                   {"empty", "null"}, {"expectedSlideCount", "10"}, {"filePath", "b"}}));
  EXPECT_EQ(data.approval_timing, "Before");
  // Zero is kept as a value and not treated as unset, so it is written again below.
  EXPECT_EQ(data.loop_max_iterations, 0u);
  EXPECT_FALSE(data.loop_target_node_id);

  // Writing leaves out unset settings instead of writing null, and the unknown color is gone since
  // decoding never stored it.
  const std::string yaml = codec::encode_yaml(*w);
  EXPECT_EQ(yaml.find("color"), std::string::npos);
  EXPECT_EQ(yaml.find("agentId"), std::string::npos);
  auto again = codec::decode_yaml<WorkflowDefinition>(yaml);
  ASSERT_TRUE(again.ok()) << yaml << again.error().message();
  // Equality after a second read shows that writing loses nothing the record holds; the empty
  // template, for one, must come back as present and empty.
  EXPECT_EQ(*again, *w) << yaml;

  // Keys are in alphabetical order here, and toolId stays the text "42" although the YAML had a
  // bare number.
  EXPECT_EQ(codec::encode_json(data).dump(),
            R"({"approvalTiming":"Before","label":"true","loopMaxIterations":0,"toolId":"42",)"
            R"("toolParams":{"empty":"null","expectedSlideCount":"10","filePath":"b"},)"
            R"("userPromptTemplate":""})");
}

TEST(WorkflowDefinitionTest, LabelOnlyAndEmptyToolParams) {
  auto w = codec::decode_yaml<WorkflowDefinition>(with_data("      label: L\n      toolParams: {}\n"));
  ASSERT_TRUE(w.ok()) << w.error().message();
  // An empty map is a value: it is present, has no entries and is written as {}. Null, tested
  // below, leaves the field unset and nothing is written for it.
  ASSERT_TRUE(w->nodes[0].data.tool_params);
  EXPECT_TRUE(w->nodes[0].data.tool_params->empty());
  EXPECT_EQ(codec::encode_json(w->nodes[0].data).dump(), R"({"label":"L","toolParams":{}})");

  auto null_params = codec::decode_yaml<WorkflowDefinition>(with_data("      label: L\n      toolParams: null\n"));
  ASSERT_TRUE(null_params.ok());
  EXPECT_EQ(codec::encode_json(null_params->nodes[0].data).dump(), R"({"label":"L"})");
  EXPECT_EQ(codec::encode_pretty_json(null_params->nodes[0].data), "{\n  \"label\": \"L\"\n}");
}

TEST(WorkflowDefinitionTest, CoordinatesIntegersAndNonFinite) {
  auto w = codec::decode_yaml<WorkflowDefinition>(
      "id: w\nname: W\nnodes:\n  - id: n\n    type: input\n    position: {x: 100, y: .nan}\n"
      "    data: {label: L}\n  - id: m\n    type: output\n    position: {x: .inf, y: -.inf}\n"
      "    data: {label: M}\nedges: []\nversion: 1\n");
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(w->nodes[0].position.x, 100.0);
  // NaN is not equal to itself, so EXPECT_EQ can't be used here, nor on the whole record after a
  // round trip.
  EXPECT_TRUE(std::isnan(w->nodes[0].position.y));

  const std::string yaml = codec::encode_yaml(*w);
  // Coordinates are floating point, so an integer from the input is written with a decimal part;
  // YAML has spellings of its own for NaN and the infinities.
  EXPECT_NE(yaml.find("x: 100.0\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("y: .nan\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("x: .inf\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("y: -.inf\n"), std::string::npos) << yaml;

  // JSON has no such numbers: both JSON forms carry null, which does not read back.
  const json value = codec::encode_json(*w);
  EXPECT_EQ(codec::to_compact(value["nodes"][0]["position"]), R"({"x":100.0,"y":null})");
  EXPECT_NE(codec::encode_pretty_json(*w).find("\"y\": null"), std::string::npos);
  // Goes through JSON text on purpose, so that decoding meets the null a reader of that text would
  // meet. Coordinates are required numbers, hence the error; a workflow with such a coordinate
  // survives YAML but not JSON.
  auto back = codec::decode_json<WorkflowDefinition>(json::parse(codec::to_compact(value)));
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().message(), "invalid type: null, expected f64");
}

TEST(WorkflowDefinitionTest, KeyOrders) {
  // The input has its keys in reverse or mixed order, so the output order below can't come from
  // the input.
  auto w = codec::decode_yaml<WorkflowDefinition>(
      "version: 3\nedges:\n  - {target: b, source: a, id: e}\nnodes:\n"
      "  - data: {label: L}\n    position: {y: 2, x: 1}\n    type: input\n    id: a\n"
      "description: D\nname: W\nid: w\n");
  ASSERT_TRUE(w.ok()) << w.error().message();
  // YAML follows the field order of the record, from id to version, and list items start at the
  // same column as their key.
  EXPECT_EQ(codec::encode_yaml(*w),
            "id: w\nname: W\ndescription: D\nnodes:\n- id: a\n  type: input\n  position:\n"
            "    x: 1.0\n    y: 2.0\n  data:\n    label: L\nedges:\n- id: e\n  source: a\n"
            "  target: b\nversion: 3\n");
  // The JSON object sorts its keys by name instead, at each level, so description comes first and
  // version last.
  EXPECT_EQ(codec::encode_json(*w).dump(),
            R"({"description":"D","edges":[{"id":"e","source":"a","target":"b"}],"id":"w",)"
            R"("name":"W","nodes":[{"data":{"label":"L"},"id":"a","position":{"x":1.0,"y":2.0},)"
            R"("type":"input"}],"version":3})");
  // The summary carries the number of nodes under nodeCount, not the nodes themselves.
  EXPECT_EQ(codec::encode_json(WorkflowSummary{"w", "W", 1}).dump(),
            R"({"id":"w","name":"W","nodeCount":1})");
}

TEST(WorkflowDefinitionTest, JsonFormRules) {
  // A record may be given as an array of its values in field order. For the node settings this is
  // the label followed by seven optional values, here null.
  const json data8 = json::array({"L", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  // The order is id, type, position and data; the position is itself a record, so [0, 0] stands
  // for x and y.
  const json node = json::array({"n", "agent", json::array({0, 0}), data8});
  struct Case {
    const char* name;
    json value;
    std::string error;  // empty: reads
  };
  // An array has to hold a value for each field, trailing optional ones included: seven settings
  // are too few even though the eighth could be null. Too few and too many values give different
  // messages. json::array is spelled out because nlohmann turns a braced list of pairs that start
  // with text into an object. Objects are stricter than YAML: id 42 and a tool parameter of 10 are
  // refused here, although YAML reads both as text.
  const Case cases[] = {
      {"six_values", json::array({"w", "W", nullptr, json::array({node}), json::array(), 1}), ""},
      {"five_values", json::array({"w", "W", nullptr, json::array(), json::array()}),
       "invalid length 5, expected struct WorkflowDefinition with 6 elements"},
      {"seven_values", json::array({"w", "W", nullptr, json::array(), json::array(), 1, 2}),
       "invalid length 7, expected fewer elements in array"},
      {"data_seven_values",
       json::array({"w", "W", nullptr,
                    json::array({json::array({"n", "agent", json::array({0, 0}),
                                              json::array({"L", nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr})})}),
                    json::array(), 1}),
       "invalid length 7, expected struct WorkflowNodeData with 8 elements"},
      {"data_nine_values",
       json::array({"w", "W", nullptr,
                    json::array({json::array({"n", "agent", json::array({0, 0}),
                                              json::array({"L", nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr})})}),
                    json::array(), 1}),
       "invalid length 9, expected fewer elements in array"},
      {"edge_two_values",
       json::array({"w", "W", nullptr, json::array(), json::array({json::array({"e", "a"})}), 1}),
       "invalid length 2, expected struct WorkflowEdge with 3 elements"},
      {"id_number", json{{"id", 42}}, "invalid type: integer `42`, expected a string"},
      {"id_null", json{{"id", nullptr}}, "invalid type: null, expected a string"},
      {"tool_params_number",
       json{{"id", "w"}, {"name", "W"}, {"edges", json::array()}, {"version", 1},
            {"nodes", json::array({json{{"id", "n"}, {"type", "tool"},
                                        {"position", json{{"x", 0}, {"y", 0}}},
                                        {"data", json{{"label", "L"},
                                                      {"toolParams", json{{"expectedSlideCount", 10}}}}}}})}},
       "invalid type: integer `10`, expected a string"},
      {"label_null",
       json{{"id", "w"}, {"name", "W"}, {"edges", json::array()}, {"version", 1},
            {"nodes", json::array({json{{"id", "n"}, {"type", "tool"},
                                        {"position", json{{"x", 0}, {"y", 0}}},
                                        {"data", json{{"label", nullptr}}}}})}},
       "invalid type: null, expected a string"},
      {"text_instead_of_record", json("w"), "invalid type: string \"w\", expected struct WorkflowDefinition"},
  };
  for (const auto& c : cases) {
    // The values are decoded as built, without passing through JSON text first.
    auto w = codec::decode_json<WorkflowDefinition>(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(w.ok()) << c.name << ": " << w.error().message();
    } else {
      ASSERT_FALSE(w.ok()) << c.name;
      // The whole message must match, so rewording a decoder error needs a change in the table
      // too.
      EXPECT_EQ(w.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace feature::workflow::definition
