/*
 * Exercises the search for plugins across three places: the shipped folder, the home folder and
 * the workspace. resolve_plugin_roots lists the places that exist, lowest precedence first, and
 * the list, manifest and skill functions walk that result, letting later roots override earlier
 * ones. Manifests are replaced as a whole by plugin id, whereas skills merge one by one under ids
 * of the form plugin-skill. Files have to be in place before roots() is called, and skipped
 * plugins or skills are checked through the warnings the fixture collects.
 */
#include "feature/skills/plugin_discovery.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "feature/skills/catalog_fixture.h"

namespace feature::skills {
namespace {

using testing::CatalogTest;

class PluginDiscoveryTest : public CatalogTest {
 protected:
  // Resolved anew at each call, so folders a test has just made are seen. The home folder is not
  // passed in but comes from the fixture's set-up.
  PluginRootList roots() { return resolve_plugin_roots(str("ws"), str("shipped")); }

  std::vector<std::string> sorted_warnings() {
    auto got = warnings();
    std::sort(got.begin(), got.end());
    return got;
  }
};

TEST_F(PluginDiscoveryTest, RootsInAscendingPrecedence) {
  // Has to run before the home plugin folder is made below, because that folder is looked up even
  // when both arguments are absent.
  EXPECT_TRUE(resolve_plugin_roots(std::nullopt, std::nullopt).empty());
  mkdir("shipped");
  mkdir("home/.orvikflow/plugins");
  mkdir("ws/.orvikflow/plugins");
  std::vector<std::pair<PluginSource, std::string>> got;
  for (const auto& r : roots()) got.emplace_back(r.source, r.folder.path().string());
  EXPECT_EQ(got, (std::vector<std::pair<PluginSource, std::string>>{
                     {PluginSource::Bundled, str("shipped")},
                     {PluginSource::Global, str("home/.orvikflow/plugins")},
                     {PluginSource::Workspace, str("ws/.orvikflow/plugins")}}));

  // A workspace root that is the home folder lists that folder once, as global; a shipped path
  // naming a file is left out.
  write("file", "x");
  // The trailing slash makes the two spellings differ as text, so the repeat has to be recognised
  // by the folder and not by comparing strings.
  auto same = resolve_plugin_roots(home_.string() + "/", str("file"));
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].source, PluginSource::Global);
}

TEST_F(PluginDiscoveryTest, PluginListPrecedenceAndOrder) {
  // Plugin p exists twice, under differently named folders: the manifest id decides, not the
  // folder name. The workspace copy wins.
  write("shipped/a/plugin.yaml", manifest_text("p", "Shipped P", "[x, x]"));
  write("ws/.orvikflow/plugins/b/plugin.yaml", manifest_text("p", "Workspace P", "[y]"));
  write("home/.orvikflow/plugins/c/plugin.yaml", manifest_text("q", "beta"));
  write("shipped/d/plugin.yaml", manifest_text("r", "alpha"));
  write("shipped/e/plugin.yaml", manifest_text("s", "Beta"));
  write("shipped/plain-file", "not a plugin");
  mkdir("shipped/no-manifest");

  auto list = list_plugin_metadata(roots());
  ASSERT_TRUE(list.ok());
  std::vector<std::string> names;
  for (const auto& p : *list) names.push_back(p.name);
  // Sorted by name in byte order, so capitals come first and Beta is far from beta.
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Workspace P", "alpha", "beta"}));
  const auto& p = (*list)[1];
  EXPECT_EQ(p.id, "p");
  EXPECT_EQ(p.source, PluginSource::Workspace);
  // Comes from the workspace manifest alone; the shipped [x, x] is dropped with the rest of that
  // manifest.
  EXPECT_EQ(p.skill_ids, std::vector<std::string>{"p-y"});
  EXPECT_EQ(p.version, "1.0");

  auto map = discover_plugin_manifests(roots());
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 4u);
  EXPECT_EQ(map->at("p").name, "Workspace P");
  // A plain file and a folder without plugin.yaml are passed over silently; a warning is kept for
  // manifests that exist but can't be used.
  EXPECT_TRUE(warnings().empty());
}

TEST_F(PluginDiscoveryTest, CompositeIdsKeepOrderAndDuplicates) {
  // The two lists at the end are the skills and the default agent skills; both get the plugin id
  // and a dash put in front.
  PluginManifest manifest{"p", "P", "d", "1", {"a", "b", "a"}, {"c"}};
  auto meta = PluginMetadata::from_manifest(manifest, PluginSource::Global);
  EXPECT_EQ(meta.skill_ids, (std::vector<std::string>{"p-a", "p-b", "p-a"}));
  EXPECT_EQ(meta.default_agent_skill_ids, std::vector<std::string>{"p-c"});
}

TEST_F(PluginDiscoveryTest, BrokenManifestsWarnInListButNotInSkillScan) {
  auto broken = write("shipped/bad/plugin.yaml", "id: b\nname: B\n");
  write("shipped/bad/skills/x.md", skill_text("X", "c", "b"));
  // A manifest with an empty id reads without error, is left out of the list and causes no
  // warning, which is why one warning is expected below.
  write("shipped/empty-id/plugin.yaml", manifest_text("''", "E"));
  auto list = list_plugin_metadata(roots());
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(list->empty());
  auto got = warnings();
  ASSERT_EQ(got.size(), 1u);
  // The path appears twice because the skip notice names it and the wrapped error names it again.
  EXPECT_TRUE(got[0].starts_with("plugins: skip " + broken.string() +
                                 ": Invalid params: invalid plugin YAML " + broken.string() + ": "))
      << got[0];

  auto skills = discover_plugin_skills(roots());
  ASSERT_TRUE(skills.ok());
  EXPECT_TRUE(skills->empty());
  // The skill scan meets the same broken manifest but stays quiet, so a caller using both
  // functions gets one warning, not two. The readable x.md beside it is not offered either.
  EXPECT_EQ(warnings().size(), 1u);  // nothing new
}

TEST_F(PluginDiscoveryTest, PluginSkills) {
  write("shipped/one/plugin.yaml", manifest_text("p", "P"));
  write("shipped/one/skills/review.md", skill_text("Review", "c", "r"));
  write("shipped/one/skills/lint/SKILL.md", skill_text("Lint", "c", "l"));
  // A folder that looks like a Markdown file. A folder skill keeps its folder's full name, so the
  // id ends in x.md and not in x.
  write("shipped/one/skills/x.md/SKILL.md", skill_text("Dotted", "c", "d"));
  write("shipped/one/skills/NOTES.MD", skill_text("N", "c", "n"));
  write("shipped/one/skills/notes.txt", skill_text("N", "c", "n"));
  mkdir("shipped/one/skills/empty");
  // Its front matter id must be skills, the name of the folder above, to pass the parser's check;
  // the id in the map is nevertheless made from the file name and becomes p-SKILL.
  write("shipped/one/skills/SKILL.md", skill_text("Flat", "c", "f", "skills"));
  write("shipped/one/skills/reference/shared.md", "ref");
  auto bad = write("shipped/one/skills/bad.md", skill_text("Bad", "c", "b", "other"));

  auto map = discover_plugin_skills(roots());
  ASSERT_TRUE(map.ok());
  std::vector<std::string> ids;
  for (const auto& [id, skill] : *map) {
    ids.push_back(id);
    EXPECT_EQ(skill.metadata.id, id);
    EXPECT_EQ(skill.metadata.source, skills::SkillSource::Plugin);
    EXPECT_EQ(skill.metadata.plugin_id, std::optional<std::string>("p"));
  }
  // Sorted here so that the check doesn't depend on the map's own order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"p-SKILL", "p-lint", "p-review", "p-x.md"}));
  // Flat skills take the reference files of the skills folder; folder skills their own.
  EXPECT_EQ(map->at("p-review").body, "r\n\n## Reference: shared.md\n\nref");
  EXPECT_EQ(map->at("p-lint").body, "l");
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"plugins: skip " + bad.string() +
                                      ": Invalid params: skill id mismatch in " + bad.string() +
                                      ": frontmatter id 'other' != expected id 'bad'"}));
}

TEST_F(PluginDiscoveryTest, SamePluginInTwoRootsMergesSkills) {
  write("shipped/p/plugin.yaml", manifest_text("p", "P"));
  write("shipped/p/skills/x.md", skill_text("X", "c", "shipped"));
  write("shipped/p/skills/y.md", skill_text("Y", "c", "shipped"));
  write("ws/.orvikflow/plugins/p/plugin.yaml", manifest_text("p", "P"));
  write("ws/.orvikflow/plugins/p/skills/x.md", skill_text("X", "c", "workspace"));
  auto map = discover_plugin_skills(roots());
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->size(), 2u);
  // The override works per skill: x comes from the workspace while y, which has no counterpart
  // there, survives from the shipped copy.
  EXPECT_EQ(map->at("p-x").body, "workspace");
  EXPECT_EQ(map->at("p-y").body, "shipped");
}

TEST_F(PluginDiscoveryTest, EmptyManifestIdStillCarriesSkills) {
  write("shipped/e/plugin.yaml", manifest_text("''", "E"));
  write("shipped/e/skills/x.md", skill_text("X", "c", "b"));
  auto map = discover_plugin_skills(roots());
  ASSERT_TRUE(map.ok());
  // Unlike the plugin list, the skill scan keeps a plugin with an empty id: the prefix is then
  // just the dash, and plugin_id is set to an empty text instead of being absent.
  ASSERT_EQ(map->count("-x"), 1u);
  EXPECT_EQ(map->at("-x").metadata.plugin_id, std::optional<std::string>(""));
}

TEST_F(PluginDiscoveryTest, ExpandPluginSkillIds) {
  PluginManifestMap manifests;
  manifests["p"] = {"p", "P", "d", "1", {"a", "b", "a"}, {"z"}};
  manifests["bare"] = {"bare", "B", "d", "1", {}, {}};
  // Repeats are dropped at both levels, the second p and the second a, keeping first appearances
  // in order. The default agent skill z is not part of the expansion, and the unknown q costs a
  // warning but doesn't stop the rest.
  EXPECT_EQ(expand_plugin_skill_ids({"p", "q", "p", "bare"}, manifests),
            (std::vector<std::string>{"p-a", "p-b"}));
  EXPECT_EQ(warnings(), std::vector<std::string>{"plugins: unknown plugin id: q"});
  EXPECT_TRUE(expand_plugin_skill_ids({}, manifests).empty());
  // Plugin ids are matched by exact letter case, so P does not find p.
  EXPECT_EQ(expand_plugin_skill_ids({"P"}, manifests), std::vector<std::string>{});
}

}  // namespace
}  // namespace feature::skills
