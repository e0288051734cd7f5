/*
 * Covers reading tool definitions from YAML and finding them in three folders: the workspace's
 * .orvikflow/tools, a named folder and a shipped one. list_tools gathers summaries from files with
 * the right ending and skips broken ones with a warning. get_tool goes folder by folder, tries the
 * file name first and then scans the contents, and stops with an error at a file it can't read.
 * The tests hold on to this difference, so a change to one function should not be copied blindly
 * into the other.
 */
#include "feature/tools/store.h"

#include <gtest/gtest.h>

#include "feature/catalog/log_capture.h"
#include "support/temp_dir.h"
#include "infra/codec/record.h"

namespace feature::tools {
namespace {

using catalog::testing::LogCapture;
using test_support::TempDir;

std::string tool_yaml(const std::string& id, const std::string& name) {
  return "id: " + id + "\nname: " + name +
         "\ndescription: d\ncommand: document.convert\ncategory: convert\n";
}

class ToolStoreTest : public ::testing::Test {
 protected:
  // The order is workspace, named, shipped, from highest to lowest precedence. The workspace entry
  // is a root to which .orvikflow/tools is added; the other two are used as they are.
  ToolStoreParams all() const { return {t / "ws", t / "named", t / "shipped"}; }
  // Separates two outcomes: a tool that isn't there gives nullopt quietly, whereas an error fails
  // the test first. Tests that expect an error call get_tool directly.
  std::optional<ToolDefinition> get(const std::string& id) const {
    auto got = get_tool(id, all());
    EXPECT_TRUE(got.ok()) << id << ": " << got.error().message();
    return got.ok() ? *got : std::nullopt;
  }
  TempDir t;
};

TEST(ToolDefinitionTest, YamlRules) {
  // The unknown key color is ignored, a missing required means false, and a null template is the
  // same as none.
  auto tool = infra::codec::decode_yaml<ToolDefinition>(
      tool_yaml("convert", "Convert") +
      "paramsSchema:\n  filePath:\n    type: string\n    required: true\n    template: '{{initialInput}}'\n"
      "  mode:\n    type: string\n    template: null\n  extra: {type: int, color: red}\n");
  ASSERT_TRUE(tool.ok()) << tool.error().message();
  EXPECT_EQ(tool->params_schema.at("filePath"), (ToolParamSchema{"string", true, "{{initialInput}}"}));
  EXPECT_EQ(tool->params_schema.at("mode"), (ToolParamSchema{"string", false, std::nullopt}));
  EXPECT_EQ(tool->params_schema.at("extra"), (ToolParamSchema{"int", false, std::nullopt}));
  EXPECT_TRUE(infra::codec::decode_yaml<ToolDefinition>(tool_yaml("a", "A"))->params_schema.empty());

  struct Case { std::string yaml; std::string needle; };
  const Case cases[] = {
      {"id: a\nname: A\ndescription: d\ncommand: c\n", "missing field `category`"},
      {tool_yaml("a", "A") + "paramsSchema:\n  p:\n    required: true\n", "missing field `type`"},
      {tool_yaml("a", "A") + "paramsSchema:\n  p: text\n", "expected struct ToolParamSchema"},
      {tool_yaml("a", "A") + "name: again\n", "duplicate field `name`"},
      {"- a\n", "expected struct ToolDefinition"},
  };
  for (const auto& c : cases) {
    auto bad = infra::codec::decode_yaml<ToolDefinition>(c.yaml);
    ASSERT_FALSE(bad.ok()) << c.yaml;
    EXPECT_NE(bad.error().message().find(c.needle), std::string::npos) << bad.error().message();
  }
  // The JSON keys come out in alphabetical order, not in the order of the struct's fields.
  EXPECT_EQ(infra::codec::encode_json(ToolSummary{"i", "n", "d", "c"}).dump(),
            R"({"category":"c","description":"d","id":"i","name":"n"})");
}

TEST_F(ToolStoreTest, NothingThere) {
  LogCapture log;
  EXPECT_TRUE(list_tools({}).empty());
  EXPECT_TRUE(list_tools(all()).empty());
  EXPECT_FALSE(get("a"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ToolStoreTest, ListFilesAndPrecedence) {
  t.write("shipped/a.tool.yaml", tool_yaml("a", "Shipped a"));
  t.write("ws/.orvikflow/tools/a.tool.yml", tool_yaml("a", "Workspace a"));
  // The whole name is just the ending, and it still counts as a tool file.
  t.write("named/.tool.yml", tool_yaml("dot", "Dot"));
  t.write("named/convert.tool.yaml", tool_yaml("b", "beta"));
  t.write("named/c.tool.yaml", tool_yaml("c", "Alpha"));
  // The ending is compared by exact letter case and must be the last part of the name.
  for (const char* ignored : {"named/a.yaml", "named/A.TOOL.YAML", "named/a.TOOL.yaml",
                              "named/notes.md", "named/a.tool.yaml.bak"}) {
    t.write(ignored, tool_yaml("ignored", "ignored"));
  }
  t.mkdir("named/sub.tool.yaml");

  std::vector<std::string> names;
  for (const auto& s : list_tools(all())) names.push_back(s.name);
  // Tool a appears once, in its workspace version, and sorting by name puts capitals before small
  // letters. The folder sub.tool.yaml is skipped despite its ending.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Dot", "Workspace a", "beta"}));
  EXPECT_EQ(get("a")->name, "Workspace a");
}

TEST_F(ToolStoreTest, DirectNamesThenFallbackScan) {
  t.write("named/convert.tool.yaml", tool_yaml("b", "Converter"));
  t.write("named/both.tool.yaml", tool_yaml("both", "Long"));
  t.write("named/both.tool.yml", tool_yaml("both", "Short"));
  t.write("named/only.tool.yml", tool_yaml("only", "Only yml"));

  EXPECT_EQ(get("convert")->id, "b");   // by file name; the content's id is not compared
  EXPECT_EQ(get("b")->name, "Converter");  // by content, through the scan
  // When both endings exist for one id, .tool.yaml is tried before .tool.yml.
  EXPECT_EQ(get("both")->name, "Long");
  EXPECT_EQ(get("only")->name, "Only yml");
  EXPECT_FALSE(get("missing"));
}

TEST_F(ToolStoreTest, ScanReadsEveryFileAndStopsAtABrokenOne) {
  t.write("shipped/x.tool.yaml", tool_yaml("x", "Shipped x"));
  t.write("named/b-first.yaml", tool_yaml("x", "Found by scan"));
  fs::path notes = t.write("named/notes.md", "# not a tool\n");
  t.write("ws/.orvikflow/tools/keep.tool.yaml", tool_yaml("keep", "Keep"));

  // Files are scanned in name order: the match in b-first.yaml comes before notes.md.
  EXPECT_EQ(get("x")->name, "Found by scan");
  // No file holds y, so the scan gets as far as notes.md, whose single comment line is no tool,
  // and that error ends the search.
  auto y = get_tool("y", all());
  ASSERT_FALSE(y.ok());
  EXPECT_EQ(y.error().kind(), infra::ErrorKind::InvalidParams);
  EXPECT_EQ(y.error().message().rfind("invalid tool YAML " + notes.string() + ": ", 0), 0u)
      << y.error().message();

  LogCapture log;
  EXPECT_EQ(list_tools(all()).size(), 2u);  // notes.md is no tool file for the list
  EXPECT_TRUE(log.lines().empty());

  // The bytes 0x89 and 0xff are not valid UTF-8. The error now names this image and no longer
  // notes.md, because the workspace folder is scanned before the named one.
  fs::path image = t.write("ws/.orvikflow/tools/a.png", std::string("\x89PNG\xff", 5));
  auto z = get_tool("z", all());
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(z.error().kind(), infra::ErrorKind::Internal);
  EXPECT_EQ(z.error().message(), "read " + image.string() + ": stream did not contain valid UTF-8");
}

TEST_F(ToolStoreTest, BrokenFilesInListAndGet) {
  t.write("shipped/a.tool.yaml", tool_yaml("a", "Shipped a"));
  fs::path broken = t.write("ws/.orvikflow/tools/a.tool.yaml", "id: a\nname: A\n");
  LogCapture log;
  auto list = list_tools(all());
  ASSERT_EQ(list.size(), 1u);
  // The list falls back to the shipped definition once the broken workspace file has been skipped.
  EXPECT_EQ(list[0].name, "Shipped a");
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(log.lines()[0].rfind("warning tools: skip " + broken.string() +
                                     ": Invalid params: invalid tool YAML " + broken.string() + ": ",
                                 0),
            0u);
  EXPECT_NE(log.lines()[0].find("missing field `description`"), std::string::npos);

  auto got = get_tool("a", all());
  // get_tool does not fall back: a broken file of higher precedence hides the good shipped one and
  // its error is returned.
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message().rfind("invalid tool YAML " + broken.string(), 0), 0u);
}

TEST_F(ToolStoreTest, IdRuleAndUnsafeContentIds) {
  t.write("named/odd.tool.yaml", tool_yaml("'../x'", "Odd"));
  // The list shows an id from the content as it stands. The id rule applies to what is asked of
  // get_tool, so such a tool can be listed but not fetched.
  EXPECT_EQ(list_tools(all())[0].id, "../x");
  for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "tool id is required"}, {"../x", "unsafe tool id: ../x"},
           {"a/b", "unsafe tool id: a/b"}}) {
    auto got = get_tool(id, all());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST_F(ToolStoreTest, RelativeNamedFolderAndEmptyWorkspaceRoot) {
  t.write("cwd/tools/a.tool.yaml", tool_yaml("a", "From working folder"));
  t.write("cwd/.orvikflow/tools/b.tool.yaml", tool_yaml("b", "Relative workspace"));
  t.write("ws/tools/c.tool.yaml", tool_yaml("c", "Under the root"));
  fs::path before = fs::current_path();
  // The working folder belongs to the whole process. It is restored before the first ASSERT, since
  // a failing ASSERT returns at once and would leave later tests in a folder that belongs to this
  // one.
  fs::current_path(t / "cwd");
  // A relative named folder is resolved from the working folder, not from the workspace root, so
  // ws/tools/c.tool.yaml isn't found.
  auto list = list_tools({t / "ws", fs::path("tools"), std::nullopt});
  // An empty workspace root is still a root, unlike nullopt: adding .orvikflow/tools to it gives a
  // path relative to the working folder.
  auto relative = list_tools({fs::path(""), std::nullopt, std::nullopt});
  fs::current_path(before);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "From working folder");
  ASSERT_EQ(relative.size(), 1u);
  EXPECT_EQ(relative[0].name, "Relative workspace");
}

}  // namespace
}  // namespace feature::tools
