/*
 * Checks how AgentDefinition is read from and written to YAML and JSON, using the codec functions
 * directly and no files. The reading tests cover defaults, error messages, ignored keys and the
 * positional array form. The writing tests fix which keys are left out when empty and the key
 * order each encoder uses.
 */
#include "feature/agent/definition.h"

#include <gtest/gtest.h>

#include "infra/codec/record.h"

namespace feature::agent {
namespace {

namespace codec = infra::codec;
using nlohmann::json;

// Four keys are enough to read a definition, and the other fields take their defaults. The record
// has ten fields, but an empty mcpTarget and an empty mcpApproval are not written, which leaves
// eight.
TEST(AgentDefinitionTest, MinimalYamlFillsDefaultsAndWritesEightKeys) {
  auto agent = codec::decode_yaml<AgentDefinition>(
      "id: coder\nname: Coder\nsystemPrompt: Write code.\nmodel: llama3\n");
  ASSERT_TRUE(agent.ok()) << agent.error().message();
  EXPECT_TRUE(agent->skill_ids.empty());
  EXPECT_TRUE(agent->plugin_ids.empty());
  EXPECT_FALSE(agent->use_cloud);
  EXPECT_EQ(agent->execution_backend, "ollama");
  EXPECT_FALSE(agent->mcp_target);
  EXPECT_FALSE(agent->mcp_approval);
  EXPECT_EQ(codec::encode_yaml(*agent),
            "id: coder\n"
            "name: Coder\n"
            "systemPrompt: Write code.\n"
            "skillIds: []\n"
            "pluginIds: []\n"
            "model: llama3\n"
            "useCloud: false\n"
            "executionBackend: ollama\n");
}

TEST(AgentDefinitionTest, YamlReadErrors) {
  // Holds every required key except model. Used alone it gives the missing field error, and the
  // cases that test something else add a model first.
  const std::string base = "id: a\nname: A\nsystemPrompt: p\n";
  struct Case {
    std::string yaml;
    std::string needle;  // the message holds this text
  };
  // A negative timeout is an integer outside the allowed range and gives "invalid value", while
  // 2.5 is not an integer and gives "invalid type". The quoted "true" is a string, so it is not
  // taken as a boolean.
  const Case cases[] = {
      {base, "missing field `model`"},
      {"name: A\nsystemPrompt: p\n", "missing field `id`"},
      {base + "model: m\nuseCloud: \"true\"\n", "invalid type: string \"true\", expected a boolean"},
      {base + "model: m\nmcpTarget:\n  serverId: s\n  timeoutSec: -5\n", "invalid value"},
      {base + "model: m\nmcpTarget:\n  serverId: s\n  timeoutSec: 2.5\n", "invalid type"},
      {base + "model: m\nmcpTarget:\n  toolName: t\n", "missing field `serverId`"},
      {base + "model: m\nmodel: m\n", "duplicate field `model`"},
      {base + "model: m\nskillIds: a\n", "expected a sequence"},
      {base + "model: m\nmcpTarget: [s]\n", "expected struct McpTarget"},
      {"- id\n", "expected struct AgentDefinition"},
  };
  for (const auto& c : cases) {
    auto agent = codec::decode_yaml<AgentDefinition>(c.yaml);
    ASSERT_FALSE(agent.ok()) << c.yaml;
    EXPECT_NE(agent.error().message().find(c.needle), std::string::npos)
        << c.yaml << " -> " << agent.error().message();
  }
}

// A null approval reads as an absent one, an unknown key is skipped even when its value is nested,
// and the backend name keeps the case it was written in.
TEST(AgentDefinitionTest, NullsUnknownKeysAndCaseOfBackend) {
  auto agent = codec::decode_yaml<AgentDefinition>(
      "id: a\nname: A\nsystemPrompt: p\nmodel: m\nmcpApproval: null\ntemperature: 0.2\n"
      "description:\n  nested: [1, 2]\nexecutionBackend: MCP\nmcpTarget:\n  serverId: fs\n");
  ASSERT_TRUE(agent.ok()) << agent.error().message();
  EXPECT_FALSE(agent->mcp_approval);
  EXPECT_EQ(agent->execution_backend, "MCP");
  ASSERT_TRUE(agent->mcp_target);
  const std::string yaml = codec::encode_yaml(*agent);
  // Unknown keys are not stored, so reading and writing a file drops them. An empty approval loses
  // its key as well, but inside mcpTarget empty fields are written as null.
  EXPECT_EQ(yaml.find("temperature"), std::string::npos);
  EXPECT_EQ(yaml.find("mcpApproval"), std::string::npos);
  EXPECT_NE(yaml.find("mcpTarget:\n  serverId: fs\n  toolName: null\n  timeoutSec: null\n"),
            std::string::npos)
      << yaml;
  // What the writer writes reads back equal.
  auto again = codec::decode_yaml<AgentDefinition>(yaml);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(*again, *agent);
}

TEST(AgentDefinitionTest, KeyOrdersOfTheJsonForms) {
  AgentDefinition agent;
  agent.id = "a";
  agent.name = "A";
  agent.system_prompt = "p";
  agent.model = "m";
  agent.mcp_target = McpTarget{"fs", std::nullopt, 30};
  agent.mcp_approval = "all";
  // encode_json builds a JSON value whose objects sort their keys, so executionBackend comes first
  // and timeoutSec stands before toolName.
  EXPECT_EQ(codec::encode_json(agent).dump(),
            R"({"executionBackend":"ollama","id":"a","mcpApproval":"all",)"
            R"("mcpTarget":{"serverId":"fs","timeoutSec":30,"toolName":null},"model":"m",)"
            R"("name":"A","pluginIds":[],"skillIds":[],"systemPrompt":"p","useCloud":false})");
  // The pretty form keeps the order in which the record declares its fields, in the nested target
  // too. Code that compares the two forms as text will see them differ.
  EXPECT_EQ(codec::encode_pretty_json(agent),
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"name\": \"A\",\n"
            "  \"systemPrompt\": \"p\",\n"
            "  \"skillIds\": [],\n"
            "  \"pluginIds\": [],\n"
            "  \"model\": \"m\",\n"
            "  \"useCloud\": false,\n"
            "  \"executionBackend\": \"ollama\",\n"
            "  \"mcpTarget\": {\n"
            "    \"serverId\": \"fs\",\n"
            "    \"toolName\": null,\n"
            "    \"timeoutSec\": 30\n"
            "  },\n"
            "  \"mcpApproval\": \"all\"\n"
            "}");
  // The same two orders for a summary: id, model, name when sorted, and id, name, model as
  // declared.
  AgentSummary summary{"a", "A", "m"};
  EXPECT_EQ(codec::encode_json(summary).dump(), R"({"id":"a","model":"m","name":"A"})");
  EXPECT_EQ(codec::encode_pretty_json(std::vector<AgentSummary>{summary}),
            "[\n  {\n    \"id\": \"a\",\n    \"name\": \"A\",\n    \"model\": \"m\"\n  }\n]");
}

TEST(AgentDefinitionTest, PositionalJsonForm) {
  struct Case {
    json value;
    std::string error;  // empty: reads
  };
  // Elements are matched to fields in declaration order, and trailing ones may be missing if they
  // have defaults. With three elements the lists at positions four and five are filled in, and
  // model, at index 5, is the first that cannot be: hence "invalid length 5", not 3. The nested
  // target follows the same rule, so ["srv"] is enough and an empty array fails at index 0.
  const Case cases[] = {
      {json::array({"a", "A", "p", json::array(), json::array(), "m"}), ""},
      // The first absent required field is named by its position: `model` is the sixth.
      {json::array({"a", "A", "p"}),
       "invalid length 5, expected struct AgentDefinition with 10 elements"},
      {json::array({"a", "A", "p", json::array(), json::array(), "m", false, "ollama", nullptr,
                    nullptr, "extra"}),
       "invalid length 11, expected fewer elements in array"},
      {json::array({"a", "A", "p", json::array(), json::array(), "m", false, "mcp",
                    json::array({"srv"})}),
       ""},
      {json::array({"a", "A", "p", json::array(), json::array(), "m", false, "mcp", json::array()}),
       "invalid length 0, expected struct McpTarget with 3 elements"},
      {json{{"id", 1}}, "invalid type: integer `1`, expected a string"},
      {json(nullptr), "invalid type: null, expected struct AgentDefinition"},
  };
  for (const auto& c : cases) {
    auto agent = codec::decode_json<AgentDefinition>(c.value);
    // Cases that read all have "m" as their sixth element. The first stops there and gets its
    // backend from the default, and the other names "mcp".
    if (c.error.empty()) {
      ASSERT_TRUE(agent.ok()) << c.value.dump() << " -> " << agent.error().message();
      EXPECT_EQ(agent->model, "m");
      EXPECT_EQ(agent->execution_backend.empty(), false);
    } else {
      ASSERT_FALSE(agent.ok()) << c.value.dump();
      EXPECT_EQ(agent.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace feature::agent
