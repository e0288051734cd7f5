/*
 * Checks how an agent step's system and user prompts are put together from the node's template,
 * the run's input and previous output, stored task documents, lessons, skills and the project
 * graph. Tests store data or change a fixture member and then call build(), which makes a new
 * context and session each time and returns both prompts. Lessons depend on an embedding request,
 * which a fake Ollama server answers. That server is shared by the suite, while the database is
 * opened again for each test. The last test covers the preview shown for an approval and uses none
 * of this.
 */
#include "feature/workflow/step/prompt.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "feature/app_context.h"
#include "feature/knowledge/task_documents.h"
#include "feature/lessons/store.h"
#include "feature/project_graph/project_graph.h"
#include "feature/workflow/executor/context.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/skills/catalog_fixture.h"
#include "support/app_context.h"
#include "support/fake_ollama.h"
#include "support/test_db.h"

namespace feature::workflow::step::prompt {
namespace {

using nlohmann::json;

class BuildPromptsTest : public skills::testing::CatalogTest {
 protected:
  // One server serves the whole suite, so its state outlives a test. SetUp therefore clears the
  // requests and sets the embedding route again; otherwise the status 500 that one test sets would
  // reach the next.
  static void SetUpTestSuite() { fake_ = new testing_support::FakeOllama(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    CatalogTest::SetUp();
    fake_->clear_requests();
    // No lessons unless a test stores some: every query embeds far from them.
    fake_->set_route("/api/embeddings", {{"json", {{"embedding", {1, 0}}}}});
    endpoints_.local_base = fake_->base_url();
    storage_ = test_support::open_initialized(str("data.db"));
    ASSERT_TRUE(storage_);
    // The app gets the same database as storage_, so what a test stores there is what the prompts
    // are built from.
    app_ = test_support::make_app_context({.database = storage_});
    agent_.id = "writer";
    agent_.name = "Writer";
    agent_.system_prompt = "You write.";
    node_.id = "n1";
    node_.type = "agent";
    workflow_.nodes = {node_};
  }

  // Builds the prompts for node_ and agent_ as they stand now. On an error it records a failure
  // and returns "<error>" for both prompts, so the caller's comparison fails too and no missing
  // value is read.
  ResolvedPrompt build(std::string_view initial, std::string_view previous,
                       std::optional<std::string> task_id = std::nullopt,
                       std::optional<std::string> workspace = std::nullopt) {
    // The request passed in is empty, so the skill folders, the workspace and the model server's
    // address are put into the context by hand before the session is made on it.
    executor::ExecutionContext ctx = executor::build_execution_context(*app_, std::nullopt, {}, {});
    ctx.skills = folders_;
    ctx.workspace_root = std::move(workspace);
    ctx.endpoints = endpoints_;
    executor::RunState state;
    state.run.initial_input = std::string(initial);
    state.run.task_id = std::move(task_id);
    state.previous_output = std::string(previous);
    // A default stop token has no stop source, so these builds can't be cancelled.
    const infra::CallContext call{.cancel = std::stop_token()};
    const executor::RunSession session(ctx, workflow_, {}, std::move(state), call);
    auto prompt = build_agent_prompts(session, node_, agent_, {});
    EXPECT_TRUE(prompt.ok()) << prompt.error().display();
    return prompt.ok() ? *prompt : ResolvedPrompt{"<error>", "<error>"};
  }

  // The ASSERT leaves only this helper, so a failed store is reported but the test goes on.
  void store_task(const std::string& id, const std::string& content) {
    ASSERT_TRUE(feature::knowledge::upsert_task_document(*storage_, {id, "/t/" + id + ".md", content, "2026-01-01T00:00:00Z"})
                    .ok());
  }

  static inline testing_support::FakeOllama* fake_ = nullptr;
  llm::OllamaEndpoints endpoints_;
  std::shared_ptr<infra::storage::sqlite::Database> storage_;
  std::shared_ptr<feature::AppContext> app_;
  feature::agent::AgentDefinition agent_;
  definition::WorkflowNode node_;
  definition::WorkflowDefinition workflow_;
  skills::SkillsListParams folders_;
};

TEST_F(BuildPromptsTest, UserPromptFromTemplateAndValues) {
  store_task("T1", "task body");
  struct Case {
    const char* name;
    std::optional<std::string> template_text;
    std::string initial;
    std::string previous;
    std::optional<std::string> task_id;
    std::optional<std::string> workspace;
    std::string expected;
  };
  // The name that the missing-graph message uses when the run has no workspace.
  const std::string missing_unknown = project_graph::missing_graph_context_message("unknown");
  // No template means the default, while an empty one is used as it is and gives an empty prompt.
  // The default shows the previous output unless it is empty; a single space already counts.
  // Placeholders are filled one after another: a {{taskContext}} inside the input is still
  // replaced, as its turn comes later, but an {{initialInput}} inside the previous output stays,
  // as its turn is over. With a workspace, the graph message names its last folder, "shop" for
  // ws/shop.
  const Case cases[] = {
      {"default_without_previous", std::nullopt, "the input", "", std::nullopt, std::nullopt,
       "the input"},
      {"default_with_blank_previous", std::nullopt, "the input", " ", std::nullopt, std::nullopt,
       "Previous step output:\n "},
      {"empty_template", "", "the input", "prev", std::nullopt, std::nullopt, ""},
      {"later_placeholder_in_input_replaced", "{{initialInput}}", "see {{taskContext}}", "", "T1",
       std::nullopt, "see task body"},
      {"earlier_placeholder_in_previous_kept", std::nullopt, "in", "has {{initialInput}}",
       std::nullopt, std::nullopt, "Previous step output:\nhas {{initialInput}}"},
      {"missing_graph_names_unknown", "G: {{projectGraphContext}}", "in", "", std::nullopt,
       std::nullopt, "G: " + missing_unknown},
      {"missing_graph_names_workspace_folder", "{{projectGraphContext}}", "in", "", std::nullopt,
       str("ws/shop"), project_graph::missing_graph_context_message("shop")},
      {"unknown_task_empty", "[{{taskContext}}]", "in", "", "nope", std::nullopt, "[]"},
      {"other_braces_stay", "{{nope}} {{initialInput}}", "in", "", std::nullopt, std::nullopt,
       "{{nope}} in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node_.data.user_prompt_template = c.template_text;
    ResolvedPrompt prompt = build(c.initial, c.previous, c.task_id, c.workspace);
    EXPECT_EQ(prompt.user_prompt, c.expected);
    // No case touches lessons or skills, so the system prompt stays the agent's own text.
    EXPECT_EQ(prompt.system_prompt, "You write.");
  }
}

TEST_F(BuildPromptsTest, ExpectedSlideCountFromTheFollowingPresentationNode) {
  definition::WorkflowNode tool;
  tool.id = "deck";
  tool.type = "tool";
  tool.data.tool_id = "presentation.generate";
  // Tool parameters are strings, so the count goes into the prompt as the text "7".
  tool.data.tool_params = std::map<std::string, std::string>{{"expectedSlideCount", "7"}};
  node_.data.user_prompt_template = "make {{expectedSlideCount}} slides";
  workflow_.nodes = {node_, tool};
  // The edge from n1 to deck is what makes the tool the node that follows the agent.
  workflow_.edges = {{"e1", "n1", "deck"}};
  EXPECT_EQ(build("in", "").user_prompt, "make 7 slides");
}

TEST_F(BuildPromptsTest, LessonsReachTheSystemPromptAndOnlyANamingTemplate) {
  // The lesson's embedding {1, 0} equals the one the fake server returns for each query, so the
  // lesson is as close a match as there can be. It belongs to the agent "writer".
  ASSERT_TRUE(feature::lessons::upsert_agent_lesson(*storage_, {"l1", "writer", "wf", std::nullopt,
                                                               "keep it short", {1, 0},
                                                               "2026-01-01T00:00:00+00:00"})
                  .ok());
  // A template that does not name the lessons keeps them out of the user prompt, yet the system
  // prompt gets them either way.
  node_.data.user_prompt_template = "{{initialInput}}";
  ResolvedPrompt plain = build("in", "the previous");
  EXPECT_EQ(plain.user_prompt, "in");
  EXPECT_EQ(plain.system_prompt, "You write.\n\n[LESSONS_LEARNED]\n\n- keep it short");

  node_.data.user_prompt_template = "L: {{lessonsLearned}}";
  EXPECT_EQ(build("in", "the previous").user_prompt, "L: - keep it short");

  // The previous output is the query, for this agent.
  auto embeds = fake_->requests_to("/api/embeddings");
  // back() is the request of the latest build; the one before it is still in the list.
  ASSERT_FALSE(embeds.empty());
  EXPECT_EQ(embeds.back()["json"]["prompt"], "the previous");

  // The same query under another agent id finds nothing, since lessons are looked up per agent.
  agent_.id = "someone-else";
  EXPECT_EQ(build("in", "the previous").system_prompt, "You write.");
}

TEST_F(BuildPromptsTest, LessonsLookupFailureIsNoLessons) {
  // The lesson is one that would match, so its absence below can only come from the failed
  // embedding request.
  ASSERT_TRUE(feature::lessons::upsert_agent_lesson(*storage_, {"l1", "writer", "wf", std::nullopt,
                                                               "keep it short", {1, 0},
                                                               "2026-01-01T00:00:00+00:00"})
                  .ok());
  fake_->set_route("/api/embeddings", {{"status", 500}, {"body", ""}});
  EXPECT_EQ(build("in", "prev").system_prompt, "You write.");
}

TEST_F(BuildPromptsTest, SkillsOfTheAgentAndItsPluginsOnceEach) {
  write("bundled/own.md", skill_text("Own", "c", "own body"));
  write("plugins/p/plugin.yaml", manifest_text("p", "P", "[x, y]"));
  write("plugins/p/skills/x.md", skill_text("Ex", "c", "x body"));
  write("plugins/p/skills/y.md", skill_text("Why", "c", "y body"));
  folders_.bundled_skills_dir = str("bundled");
  folders_.bundled_plugins_dir = str("plugins");
  // "p-y" is skill y of plugin p, so it is named here directly and again through the plugin. The
  // agent's own list comes first and in its order, which gives Why, Own; the plugin then adds only
  // x, as y is already there. The plugin "ghost" has no folder and is passed over without an
  // error.
  agent_.skill_ids = {"p-y", "own"};
  agent_.plugin_ids = {"p", "ghost"};
  EXPECT_EQ(build("in", "").system_prompt,
            "You write.\n\n### Active Developer Skills / Directives\n\n"
            "#### Why\n\ny body\n\n#### Own\n\nown body\n\n#### Ex\n\nx body");
}

TEST_F(BuildPromptsTest, TaskContextLookups) {
  store_task("T1", "# Task\nbody");
  // Makes the empty id a real row, so the empty result below shows that an empty id means no task
  // even when a document is stored under it.
  store_task("", "stored under the empty id");
  EXPECT_EQ(resolve_task_context(*storage_, std::string("T1")), "# Task\nbody");
  EXPECT_EQ(resolve_task_context(*storage_, std::string("")), "");
  EXPECT_EQ(resolve_task_context(*storage_, std::nullopt), "");

  // A storage error is no context, and the step goes on.
  test_support::exec_on_writer(*storage_, "DROP TABLE task_documents;");
  EXPECT_EQ(resolve_task_context(*storage_, std::string("T1")), "");
  node_.data.user_prompt_template = "[{{taskContext}}]";
  // The same failing lookup, now through a whole build: the placeholder becomes empty text and the
  // build still succeeds.
  EXPECT_EQ(build("in", "", "T1").user_prompt, "[]");
}

TEST(ApprovalPreviewTest, CompactSortedAndSystemPromptCut) {
  // Both texts exceed the 8192 characters that the system prompt's preview keeps. Of the 9000
  // characters of the system prompt, 8192 remain, followed by an ellipsis (three bytes in UTF-8);
  // the user prompt is shown whole.
  const std::string long_system(9000, 's');
  const std::string long_user(9000, 'u');
  const std::string text =
      approval_preview_json("before", "n1", "Writer", "llama3", {long_user, long_system});
  EXPECT_EQ(text, "{\"agentName\":\"Writer\",\"model\":\"llama3\",\"nodeId\":\"n1\","
                  "\"phase\":\"before\",\"resolvedPrompt\":\"" +
                      long_user + "\",\"systemPromptPreview\":\"" + std::string(8192, 's') +
                      "\xE2\x80\xA6\"}");
  // A system prompt under the limit is shown as it is, with no ellipsis.
  EXPECT_EQ(approval_preview_json("before", "n", "A", "m", {"u", "short"}),
            "{\"agentName\":\"A\",\"model\":\"m\",\"nodeId\":\"n\",\"phase\":\"before\","
            "\"resolvedPrompt\":\"u\",\"systemPromptPreview\":\"short\"}");
  // Text that is not UTF-8 still renders.
  EXPECT_FALSE(approval_preview_json("before", "n", "A", "m", {"\xFF", ""}).empty());
}

}  // namespace
}  // namespace feature::workflow::step::prompt
