/*
 * Checks how the params of the presentation and infographic commands are completed before the
 * command gets them: the cloud or local route, the skill folders and the deck's paths. Most tests
 * fill a params record, pass it to one of the injecting functions and compare the whole record,
 * encoded back to JSON, so a field set by mistake shows up as well as a missing one. The last
 * three run the prepare functions, which combine these steps.
 */
#include "feature/workflow/step/tool_presentation.h"

#include <gtest/gtest.h>

#include "feature/workflow/step/tool_infographic.h"
#include "infra/codec/record.h"

namespace feature::workflow::step::tool_presentation {
namespace {

using nlohmann::json;
using feature::infographic::InfographicNotebookLmParams;

llm::OllamaCatalog catalog(bool running, std::vector<std::string> cloud = {},
                           std::vector<std::string> local = {}) {
  // The local names go first here, unlike in the arguments. Both lists have the same type, so
  // swapping them would still compile.
  return {std::move(local), std::move(cloud), running};
}

// The params as a presentation command reads them, from the texts the templates give.
PresentationGenerateParams params_from(const json& texts) {
  json request = texts;
  // These two are added to every request and taken out again by routed(), so the cases need not
  // name them.
  request["payload"] = "p";
  request["expectedSlideCount"] = "3";
  auto decoded = infra::codec::decode_request<PresentationGenerateParams>(request);
  EXPECT_TRUE(decoded.ok()) << decoded.error().message();
  // EXPECT_TRUE does not leave the helper, so after a failed decode the test goes on with default
  // params instead of taking a value that is not there.
  return decoded.ok() ? std::move(decoded).value() : PresentationGenerateParams{};
}

// The fields the routing and the folders set, as the command is handed them.
json routed(const PresentationGenerateParams& params) {
  // An unset optional field leaves no key, except useCloud, which is written as null. Expectations
  // therefore name useCloud even where nothing was routed.
  json out = infra::codec::encode_json(params);
  out.erase("payload");
  out.erase("expectedSlideCount");
  return out;
}

TEST(RouteModel, RoutesTheGivenModelAndLeavesOthersAlone) {
  struct Case {
    const char* name;
    json texts;
    llm::OllamaCatalog catalog;
    json expected;
  };
  // Without a usable model the flag stays as decoded. With one it ends as true or false: a stopped
  // server grants the asked cloud, a running one does not, and a model found only in the cloud
  // list goes there unasked. The renaming of gemma4:31b needs no catalog entry, as both lists are
  // empty in that case.
  const Case cases[] = {
      {"no model: nothing set", {{"useCloud", "true"}}, catalog(false), {{"useCloud", true}}},
      {"blank model: nothing set", {{"model", "  "}}, catalog(false),
       {{"model", "  "}, {"useCloud", nullptr}}},
      {"'TRUE' asks for the cloud while the server is down",
       {{"model", "m"}, {"useCloud", "TRUE"}},
       catalog(false),
       {{"model", "m"}, {"useCloud", true}}},
      {"a running server refuses the asked cloud",
       {{"model", "m"}, {"useCloud", "true"}},
       catalog(true),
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
    PresentationGenerateParams params = params_from(c.texts);
    // Gets the two fields rather than the record and may rewrite both, the model name included.
    route_model(params.model, params.use_cloud, c.catalog);
    EXPECT_EQ(routed(params), c.expected) << c.name;
  }
}

TEST(InjectSkillsDirs, SetsOnlyFoldersThatHoldSomething) {
  PresentationGenerateParams params = params_from({{"workspaceSkillsDir", "kept"}});
  params.bundled_skills_dir = "from-node";
  // The members are the root, then the workspace, bundled and plugin folders. The blank workspace
  // folder must not replace "kept", while " /s " replaces "from-node" and keeps its spaces. The
  // root comes from the separate argument, not from this record.
  const skills::SkillsListParams folders{"ignored-root", std::string("  "), std::string(" /s "),
                                         std::string("/p")};
  inject_skills_dirs(params, folders, std::string("/ws"));
  const json expected = {{"skillsWorkspaceRoot", "/ws"},
                         {"bundledSkillsDir", " /s "},
                         {"workspaceSkillsDir", "kept"},
                         {"bundledPluginsDir", "/p"},
                         {"useCloud", nullptr}};
  EXPECT_EQ(routed(params), expected);

  PresentationGenerateParams none = params_from(json::object());
  // A lone tab counts as blank, so no workspace root is set.
  inject_skills_dirs(none, {}, std::string("\t"));
  EXPECT_EQ(routed(none), (json{{"useCloud", nullptr}}));
}

TEST(InjectPresentationArtifactPaths, NamesTheDeckAfterStepAndNode) {
  struct Case {
    std::uint64_t step_index;
    const char* node_id;
    const char* relative;
  };
  // The index is padded to at least two digits, so 3 gives 03 and 123 stays whole. In the node id
  // the space becomes a hyphen and the closing "!" leaves nothing behind; an id with no usable
  // character falls back to "node".
  const Case cases[] = {
      {3, "Make Slides!", "outputs/step-03-tool-Make-Slides.pptx"},
      {123, "deck", "outputs/step-123-tool-deck.pptx"},
      {0, "!!!", "outputs/step-00-tool-node.pptx"},
  };
  for (const auto& c : cases) {
    PresentationGenerateParams params;
    ASSERT_TRUE(inject_presentation_artifact_paths(params, std::string("/r/presentation-renderer"),
                                                   std::filesystem::path("R"), "U", c.step_index,
                                                   c.node_id)
                    .ok());
    EXPECT_EQ(params.pptx_relative_path, c.relative) << c.node_id;
    // The full path is the runs folder R, the run id U and the relative path joined.
    EXPECT_EQ(params.pptx_output_path, std::string("R/U/") + c.relative) << c.node_id;
    EXPECT_EQ(params.renderer_path, "/r/presentation-renderer");
  }
}

TEST(InjectPresentationArtifactPaths, WithoutRunsFolderOnlyTheRenderer) {
  PresentationGenerateParams params;
  // Set beforehand to show that the call leaves the deck paths alone, rather than clearing them,
  // when there is no runs folder.
  params.pptx_output_path = "stale";
  ASSERT_TRUE(
      inject_presentation_artifact_paths(params, std::string(""), std::nullopt, "U", 1, "n").ok());
  EXPECT_EQ(params.pptx_output_path, "stale");
  EXPECT_EQ(params.pptx_relative_path, std::nullopt);
  EXPECT_EQ(params.renderer_path, "");
}

TEST(PreparePresentationCommandParams, MissingRendererFailsWithNothingForTheDeck) {
  PresentationGenerateParams params = params_from({{"model", "m"}});
  // The runs folder is given, so the missing renderer alone must keep the deck path unset.
  auto status = prepare_presentation_command_params(
      params, catalog(true), {}, std::string("/ws"), std::nullopt, std::filesystem::path("R"), "U",
      1, "n");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "Invalid params: " + std::string(kRendererMissing));
  EXPECT_FALSE(params.renderer_path);
  EXPECT_FALSE(params.pptx_output_path);
}

TEST(PreparePresentationCommandParams, CombinesModelFoldersAndPaths) {
  PresentationGenerateParams params = params_from({{"model", "m"}});
  const skills::SkillsListParams folders{std::nullopt, std::nullopt, std::string("/s"),
                                         std::nullopt};
  ASSERT_TRUE(prepare_presentation_command_params(params, catalog(true), folders, std::nullopt,
                                                  std::string("/r"), std::filesystem::path("R"),
                                                  "U", 2, "d")
                  .ok());
  // No skillsWorkspaceRoot appears because the workspace argument is unset.
  const json expected = {{"model", "m"},
                         {"useCloud", false},
                         {"bundledSkillsDir", "/s"},
                         {"rendererPath", "/r"},
                         {"pptxOutputPath", "R/U/outputs/step-02-tool-d.pptx"},
                         {"pptxRelativePath", "outputs/step-02-tool-d.pptx"}};
  EXPECT_EQ(routed(params), expected);
}

TEST(PrepareInfographicCommandParams, ModelAndFoldersButNoDeck) {
  // This record is of another type, so params_from does not serve, and it is compared in full,
  // payload included.
  auto decoded = infra::codec::decode_request<InfographicNotebookLmParams>(
      json{{"payload", "p"}, {"model", "m"}, {"useCloud", "True"}});
  ASSERT_TRUE(decoded.ok());
  InfographicNotebookLmParams params = std::move(decoded).value();
  const skills::SkillsListParams folders{std::nullopt, std::string("/w"), std::nullopt,
                                         std::string("/p")};
  tool_infographic::prepare_infographic_command_params(params, catalog(false), folders,
                                                       std::string("/ws"));
  // The unset bundled skills folder leaves no key, and neither a renderer nor a deck path turns
  // up.
  const json expected = {{"payload", "p"},
                         {"model", "m"},
                         {"useCloud", true},
                         {"skillsWorkspaceRoot", "/ws"},
                         {"workspaceSkillsDir", "/w"},
                         {"bundledPluginsDir", "/p"}};
  EXPECT_EQ(infra::codec::encode_json(params), expected);
}

}  // namespace
}  // namespace feature::workflow::step::tool_presentation
