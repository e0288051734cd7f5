#include "feature/workflow/step/tool_presentation.h"

#include <gtest/gtest.h>

#include "feature/workflow/step/tool_infographic.h"

namespace feature::workflow::step::tool_presentation {
namespace {

using nlohmann::json;

llm::OllamaCatalog catalog(bool running, std::vector<std::string> cloud = {},
                           std::vector<std::string> local = {}) {
  return {std::move(local), std::move(cloud), running};
}

TEST(InjectPresentationModelParams, RoutesTheGivenModelAndLeavesOthersAlone) {
  struct Case {
    const char* name;
    ParamObject params;
    llm::OllamaCatalog catalog;
    ParamObject expected;
  };
  const Case cases[] = {
      {"no model: nothing set", {{"useCloud", "true"}}, catalog(false), {{"useCloud", "true"}}},
      {"blank model: nothing set", {{"model", "  "}}, catalog(false), {{"model", "  "}}},
      {"model not a string", {{"model", 3}}, catalog(false), {{"model", 3}}},
      {"'TRUE' asks for the cloud while the server is down",
       {{"model", "m"}, {"useCloud", "TRUE"}},
       catalog(false),
       {{"model", "m"}, {"useCloud", true}}},
      {"a running server refuses the asked cloud",
       {{"model", "m"}, {"useCloud", "true"}},
       catalog(true),
       {{"model", "m"}, {"useCloud", false}}},
      {"a JSON true is no request",
       {{"model", "m"}, {"useCloud", true}},
       catalog(false),
       {{"model", "m"}, {"useCloud", false}}},
      {"'yes' is no request", {{"model", "m"}, {"useCloud", "yes"}}, catalog(false),
       {{"model", "m"}, {"useCloud", false}}},
      {"cloud-only model goes to the cloud unchanged", {{"model", "big"}},
       catalog(false, {"big"}), {{"model", "big"}, {"useCloud", true}}},
      {"local route gets the local name of a cloud-catalog model", {{"model", "gemma4:31b"}},
       catalog(true), {{"model", "gemma4:31b-cloud"}, {"useCloud", false}}},
      {"model kept untrimmed", {{"model", " m "}}, catalog(true),
       {{"model", " m "}, {"useCloud", false}}},
  };
  for (const auto& c : cases) {
    ParamObject params = c.params;
    inject_presentation_model_params(params, c.catalog);
    EXPECT_EQ(json(params), json(c.expected)) << c.name;
  }
}

TEST(InjectPresentationSkillsDirs, SetsOnlyFoldersThatHoldSomething) {
  ParamObject params{{"bundledSkillsDir", "from-node"}, {"workspaceSkillsDir", "kept"}};
  const skills::SkillsListParams folders{"ignored-root", std::string("  "), std::string(" /s "),
                                         std::string("/p")};
  inject_presentation_skills_dirs(params, folders, std::string("/ws"));
  const ParamObject expected{{"skillsWorkspaceRoot", "/ws"},
                             {"bundledSkillsDir", " /s "},
                             {"workspaceSkillsDir", "kept"},
                             {"bundledPluginsDir", "/p"}};
  EXPECT_EQ(json(params), json(expected));

  ParamObject none;
  inject_presentation_skills_dirs(none, {}, std::string("\t"));
  EXPECT_TRUE(none.empty());
}

TEST(InjectPresentationArtifactPaths, NamesTheDeckAfterStepAndNode) {
  struct Case {
    std::uint64_t step_index;
    const char* node_id;
    const char* relative;
  };
  const Case cases[] = {
      {3, "Make Slides!", "outputs/step-03-tool-Make-Slides.pptx"},
      {123, "deck", "outputs/step-123-tool-deck.pptx"},
      {0, "!!!", "outputs/step-00-tool-node.pptx"},
  };
  for (const auto& c : cases) {
    ParamObject params;
    ASSERT_TRUE(inject_presentation_artifact_paths(params, std::string("/r/presentation-renderer"),
                                                   std::filesystem::path("R"), "U", c.step_index,
                                                   c.node_id)
                    .ok());
    EXPECT_EQ(params["pptxRelativePath"], c.relative) << c.node_id;
    EXPECT_EQ(params["pptxOutputPath"], std::string("R/U/") + c.relative) << c.node_id;
    EXPECT_EQ(params["rendererPath"], "/r/presentation-renderer");
  }
}

TEST(InjectPresentationArtifactPaths, WithoutRunsFolderOnlyTheRenderer) {
  ParamObject params{{"pptxOutputPath", "stale"}};
  ASSERT_TRUE(
      inject_presentation_artifact_paths(params, std::string(""), std::nullopt, "U", 1, "n").ok());
  const ParamObject expected{{"pptxOutputPath", "stale"}, {"rendererPath", ""}};
  EXPECT_EQ(json(params), json(expected));
}

TEST(PreparePresentationCommandParams, MissingRendererFailsWithNothingForTheDeck) {
  ParamObject params{{"model", "m"}};
  auto status = prepare_presentation_command_params(
      params, catalog(true), {}, std::string("/ws"), std::nullopt, std::filesystem::path("R"), "U",
      1, "n");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "Invalid params: " + std::string(kRendererMissing));
  EXPECT_FALSE(params.contains("rendererPath"));
  EXPECT_FALSE(params.contains("pptxOutputPath"));
}

TEST(PreparePresentationCommandParams, CombinesModelFoldersAndPaths) {
  ParamObject params{{"model", "m"}};
  const skills::SkillsListParams folders{std::nullopt, std::nullopt, std::string("/s"),
                                         std::nullopt};
  ASSERT_TRUE(prepare_presentation_command_params(params, catalog(true), folders, std::nullopt,
                                                  std::string("/r"), std::filesystem::path("R"),
                                                  "U", 2, "d")
                  .ok());
  const ParamObject expected{{"model", "m"},
                             {"useCloud", false},
                             {"bundledSkillsDir", "/s"},
                             {"rendererPath", "/r"},
                             {"pptxOutputPath", "R/U/outputs/step-02-tool-d.pptx"},
                             {"pptxRelativePath", "outputs/step-02-tool-d.pptx"}};
  EXPECT_EQ(json(params), json(expected));
}

TEST(PrepareInfographicCommandParams, ModelAndFoldersButNoDeck) {
  ParamObject params{{"model", "m"}, {"useCloud", "True"}};
  const skills::SkillsListParams folders{std::nullopt, std::string("/w"), std::nullopt,
                                         std::string("/p")};
  tool_infographic::prepare_infographic_command_params(params, catalog(false), folders,
                                                       std::string("/ws"));
  const ParamObject expected{{"model", "m"},
                             {"useCloud", true},
                             {"skillsWorkspaceRoot", "/ws"},
                             {"workspaceSkillsDir", "/w"},
                             {"bundledPluginsDir", "/p"}};
  EXPECT_EQ(json(params), json(expected));
}

}  // namespace
}  // namespace feature::workflow::step::tool_presentation
