/*
 * Runs the agent store against real files in a temporary folder. Reads look through up to three
 * places in order: .orvikflow/agents under the workspace, the named folder and the shipped folder,
 * where the earlier one wins. Publish and delete act on a single folder, made from a workspace
 * root and an agents folder. Listing takes ids from file content, while get and delete go by file
 * name, and several tests set the two against each other.
 */
#include "feature/agent/store.h"

#include <gtest/gtest.h>

#include <sstream>

#include "feature/catalog/log_capture.h"
#include "support/temp_dir.h"

namespace feature::agent {
namespace {

using catalog::testing::LogCapture;
using test_support::TempDir;
using test_support::read_text;

// Gives the four required keys and nothing else. Values are inserted unquoted, so a caller whose
// value needs YAML quotes has to pass them along, as the '../x' test does.
std::string agent_yaml(const std::string& id, const std::string& name, const std::string& model = "m") {
  return "id: " + id + "\nname: " + name + "\nsystemPrompt: p\nmodel: " + model + "\n";
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own folder and
// no files from the test before.
class AgentStoreTest : public ::testing::Test {
 protected:
  // The first entry is a workspace root, under which the store adds .orvikflow/agents itself. The
  // other two are the agent folders themselves. None of the three is created here.
  AgentStoreParams all() const {
    return {t.path() / "ws", t / "named", t / "shipped"};
  }
  TempDir t;
};

TEST_F(AgentStoreTest, NothingGivenOrNothingThere) {
  LogCapture log;
  // A place that is not given and a folder that does not exist both count as empty, without an
  // error or a log line.
  EXPECT_TRUE(list_agents({}).empty());
  EXPECT_TRUE(list_agents(all()).empty());
  auto got = get_agent("coder", all());
  // The result has two layers: ok() says the lookup itself worked, and the optional inside says
  // whether an agent was found.
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(*got);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(AgentStoreTest, HigherFolderWinsInListAndGet) {
  t.write("shipped/coder.agent.yaml", agent_yaml("coder", "Shipped coder", "small"));
  t.write("named/coder.agent.yaml", agent_yaml("coder", "Named coder", "medium"));
  t.write("ws/.orvikflow/agents/coder.agent.yaml", agent_yaml("coder", "Workspace coder", "large"));
  t.write("shipped/writer.agent.yaml", agent_yaml("writer", "Writer"));

  // Agents with one id are merged into the entry from the highest folder, so coder appears once.
  // The writer exists only in the shipped folder and is still listed.
  EXPECT_EQ(list_agents(all()), (std::vector<AgentSummary>{{"coder", "Workspace coder", "large"},
                                                           {"writer", "Writer", "m"}}));
  auto got = get_agent("coder", all());
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ((*got)->name, "Workspace coder");

  // Without the workspace, the named folder beats the shipped one.
  EXPECT_EQ(list_agents({std::nullopt, t / "named", t / "shipped"})[0].name, "Named coder");
}

TEST_F(AgentStoreTest, ListTakesIdsFromContentGetFromFileName) {
  t.write("named/other.yaml", agent_yaml("reviewer", "Reviewer"));
  t.write("named/x.agent.yaml", agent_yaml("y", "Why"));
  t.write("named/a.agent.yml", agent_yaml("short", "Short"));
  t.write("named/.hidden.yaml", agent_yaml("hidden", "Hidden"));
  // The extension is matched in lower case only, and .yaml alone is a name without an extension. A
  // leading dot does not hide a file that has one, as .hidden.yaml shows.
  for (const char* ignored : {"named/A.YAML", "named/notes.txt", "named/.yaml"}) {
    t.write(ignored, agent_yaml("ignored", "Ignored"));
  }
  // A folder whose name ends in .yaml must not be read as an agent.
  t.mkdir("named/sub.yaml");

  std::vector<std::string> ids;
  for (const auto& s : list_agents(all())) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"hidden", "reviewer", "short", "y"}));

  // The agent with id reviewer is stored in other.yaml, and get looks for reviewer.agent.yaml. An
  // id from the list can therefore be unknown to get.
  EXPECT_FALSE(*get_agent("reviewer", all()));
  EXPECT_FALSE(*get_agent("a", all()));  // get reads only <id>.agent.yaml
  // The reverse case: x.agent.yaml is found under x although its content says y, and the id from
  // the content is returned unchanged.
  auto x = get_agent("x", all());
  ASSERT_TRUE(x.ok() && *x);
  EXPECT_EQ((*x)->id, "y");
  EXPECT_FALSE(*delete_agent("reviewer", t.path(), "named"));
}

TEST_F(AgentStoreTest, BrokenFileSkippedByListFatalForGet) {
  t.write("shipped/coder.agent.yaml", agent_yaml("coder", "Shipped coder"));
  fs::path broken = t.write("ws/.orvikflow/agents/coder.agent.yaml", "id: coder\nname: [unclosed\n");
  // This is well-formed YAML but describes a workflow, so it is skipped for its missing
  // systemPrompt.
  fs::path workflow = t.write("ws/.orvikflow/agents/flow.yaml",
                              "id: f\nname: F\nnodes: []\nedges: []\nversion: 1\n");

  LogCapture log;
  // The broken workspace file does not hide the shipped agent of the same id, because only files
  // that could be read take part in the merge.
  auto list = list_agents(all());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Shipped coder");
  auto lines = log.lines();
  // Read from the last file name to the first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("flow.yaml: missing field `systemPrompt`"), std::string::npos) << lines[0];
  // rfind with position 0 tests for a prefix. What follows is the YAML parser's own wording, which
  // the test leaves open.
  EXPECT_EQ(lines[1].rfind("warning agents: skip " + broken.string() +
                               ": Invalid params: invalid agent YAML " + broken.string() + ": ",
                           0),
            0u)
      << lines[1];

  // Unlike the list, get does not move on to the shipped copy. The first folder that has the file
  // decides, even when the file cannot be read as an agent.
  auto got = get_agent("coder", all());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), infra::ErrorKind::InvalidParams);
  EXPECT_EQ(got.error().message().rfind("invalid agent YAML " + broken.string() + ": ", 0), 0u)
      << got.error().message();
}

TEST_F(AgentStoreTest, UnreadableFileAndFolder) {
  // These bytes are not valid UTF-8. Reading the file fails before any YAML is parsed, so the
  // error kind is Internal and not InvalidParams as for a malformed definition.
  fs::path binary = t.write("named/img.agent.yaml", std::string("\xff\xd8\xff\xe0", 4));
  LogCapture log;
  EXPECT_TRUE(list_agents(all()).empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "warning agents: skip " + binary.string() + ": Internal error: read " +
                                binary.string() + ": stream did not contain valid UTF-8");
  auto got = get_agent("img", all());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().kind(), infra::ErrorKind::Internal);
}

// Upper case sorts before lower case, so "Alpha" comes ahead of "alpha". The ids and file names
// are chosen to give other orders, so sorting by either would fail.
TEST_F(AgentStoreTest, SortedByNameBytewise) {
  t.write("named/1.yaml", agent_yaml("b", "beta"));
  t.write("named/2.yaml", agent_yaml("a", "alpha"));
  t.write("named/3.yaml", agent_yaml("c", "Alpha"));
  std::vector<std::string> names;
  for (const auto& s : list_agents(all())) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
}

TEST_F(AgentStoreTest, UnsafeIdInContentIsListedButRefusedById) {
  // The single quotes belong to the YAML, and the id read is ../x. The list shows it as found,
  // while get, publish and delete all refuse it.
  t.write("named/odd.yaml", agent_yaml("'../x'", "Odd"));
  ASSERT_EQ(list_agents(all()).size(), 1u);
  EXPECT_EQ(list_agents(all())[0].id, "../x");
  AgentDefinition agent;
  agent.id = "../x";
  EXPECT_EQ(get_agent("../x", all()).error().message(), "unsafe agent id: ../x");
  EXPECT_EQ(publish_agent(agent, t.path(), "named").error().message(), "unsafe agent id: ../x");
  EXPECT_EQ(delete_agent("../x", t.path(), "named").error().message(), "unsafe agent id: ../x");
}

TEST_F(AgentStoreTest, IdRuleOnEveryOperation) {
  struct Case { std::string id; std::string error; };
  // Blank ids count as missing. Refused are both kinds of slash, a lone dot, two dots in a row
  // even inside a name, and control characters such as a line break or 0x7f.
  const Case cases[] = {
      {"", "agent id is required"},
      {" \t", "agent id is required"},
      {"a/b", "unsafe agent id: a/b"},
      {"a\\b", "unsafe agent id: a\\b"},
      {"..", "unsafe agent id: .."},
      {".", "unsafe agent id: ."},
      {"x..y", "unsafe agent id: x..y"},
      {"a\nb", "unsafe agent id: a\nb"},
      {"a\x7f", "unsafe agent id: a\x7f"},
  };
  for (const auto& c : cases) {
    AgentDefinition agent;
    agent.id = c.id;
    for (auto error : {get_agent(c.id, all()).error(), publish_agent(agent, t.path(), "named").error(),
                       delete_agent(c.id, t.path(), "named").error()}) {
      EXPECT_EQ(error.kind(), infra::ErrorKind::InvalidParams);
      EXPECT_EQ(error.message(), c.error);
    }
  }
  // Publishing with a refused id must fail before its target folder is created.
  EXPECT_FALSE(fs::exists(t / "named"));
}

// Blanks are rejected only when the id has nothing else. Otherwise they stay in both the file name
// and the content, so " spaced " and "spaced" are different agents.
TEST_F(AgentStoreTest, IdWithBlanksAtItsEndsKeepsThem) {
  AgentDefinition agent;
  agent.id = " spaced ";
  agent.name = "Spaced";
  ASSERT_TRUE(publish_agent(agent, t.path() / "ws", "agents").ok());
  EXPECT_TRUE(fs::is_regular_file(t / "ws/agents/ spaced .agent.yaml"));
  auto got = get_agent(" spaced ", {std::nullopt, t / "ws/agents", std::nullopt});
  ASSERT_TRUE(got.ok() && *got);
  EXPECT_EQ((*got)->id, " spaced ");
  EXPECT_FALSE(*get_agent("spaced", {std::nullopt, t / "ws/agents", std::nullopt}));
}

TEST_F(AgentStoreTest, PublishGetRoundTripAndTargets) {
  AgentDefinition agent;
  agent.id = "coder";
  agent.name = "Coder";
  // The values are chosen to be hard for YAML: a line break and quotes in the prompt, and "true"
  // and "null", which would read back as a boolean and a null if written without quotes.
  agent.system_prompt = "Line one.\nLine two: \"quoted\"";
  agent.skill_ids = {"git", "true"};
  agent.model = "null";
  agent.use_cloud = true;
  agent.execution_backend = "mcp";
  agent.mcp_target = McpTarget{"fs", std::nullopt, 90};

  auto written = publish_agent(agent, t / "ws", "agents");
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(*written, agent);
  const std::string text = read_text(t / "ws/agents/coder.agent.yaml");
  // Top-level keys in declaration order; the target's keys all written, nulls included.
  std::vector<std::string> keys;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Nested lines start with a blank and list items with a dash, so what remains are the
    // top-level keys, cut at their first colon. The approval is unset, so its key is not in the
    // list.
    if (!line.empty() && line[0] != ' ' && line[0] != '-') keys.push_back(line.substr(0, line.find(':')));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "systemPrompt", "skillIds", "pluginIds",
                                            "model", "useCloud", "executionBackend", "mcpTarget"}))
      << text;
  EXPECT_NE(text.find("mcpTarget:\n  serverId: fs\n  toolName: null\n  timeoutSec: 90\n"),
            std::string::npos)
      << text;

  auto got = get_agent("coder", {std::nullopt, t / "ws/agents", std::nullopt});
  ASSERT_TRUE(got.ok() && *got) << (got.ok() ? "" : got.error().message());
  EXPECT_EQ(**got, agent);

  // Absolute agents folder: the workspace root plays no part; an empty one writes into the root.
  ASSERT_TRUE(publish_agent(agent, "/nonexistent-root", t / "abs/agents").ok());
  EXPECT_TRUE(fs::is_regular_file(t / "abs/agents/coder.agent.yaml"));
  ASSERT_TRUE(publish_agent(agent, t / "root", "").ok());
  EXPECT_TRUE(fs::is_regular_file(t / "root/coder.agent.yaml"));

  // Replacing writes the whole file anew.
  agent.mcp_target.reset();
  // The earlier file had a target. Finding no trace of it shows that the old content was replaced
  // and not merged.
  ASSERT_TRUE(publish_agent(agent, t / "ws", "agents").ok());
  EXPECT_EQ(read_text(t / "ws/agents/coder.agent.yaml").find("mcpTarget"), std::string::npos);
}

TEST_F(AgentStoreTest, PublishIntoFolderThatCannotBeCreated) {
  // A regular file stands where a parent folder would have to be, so creating agents/inner fails
  // and the error names the full path and the system's reason.
  t.write("ws/agents", "a file where the folder goes");
  AgentDefinition agent;
  agent.id = "a";
  auto result = publish_agent(agent, t / "ws", "agents/inner");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind(), infra::ErrorKind::Internal);
  EXPECT_EQ(result.error().message(),
            "mkdir " + (t / "ws/agents/inner").string() + ": Not a directory");
}

TEST_F(AgentStoreTest, DeleteOnlyTouchesTheTargetFolder) {
  t.write("ws/.orvikflow/agents/a.agent.yaml", agent_yaml("a", "A"));
  t.write("ws/agents/a.agent.yaml", agent_yaml("a", "A"));
  EXPECT_TRUE(*delete_agent("a", t / "ws", "agents"));
  // Deleting an agent that is no longer there is not an error and just gives false. The same holds
  // for a missing folder, which is not created on the way.
  EXPECT_FALSE(*delete_agent("a", t / "ws", "agents"));
  EXPECT_TRUE(fs::exists(t / "ws/.orvikflow/agents/a.agent.yaml"));
  EXPECT_FALSE(*delete_agent("missing", t / "ws", "nowhere"));
  EXPECT_FALSE(fs::exists(t / "ws/nowhere"));
}

// The path is made from the id exactly as given, leading blank included. The id rules are applied
// by the store operations, not here.
TEST(AgentFilePathTest, IdAsPassed) {
  EXPECT_EQ(agent_file_path("/d", "x"), fs::path("/d/x.agent.yaml"));
  EXPECT_EQ(agent_file_path("/d", " x"), fs::path("/d/ x.agent.yaml"));
}

}  // namespace
}  // namespace feature::agent
