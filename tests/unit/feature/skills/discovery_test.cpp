/*
 * Builds skill folders and plugins in a temporary tree and checks how they merge into one index by
 * id. resolve_search_paths lists the existing folders from weakest to strongest, and discover_all
 * reads such a list with later folders overriding earlier ones. load_index, list_skills and
 * get_skills start from the folder settings and follow the same precedence. Unreadable skills are
 * skipped with a warning, so several tests compare the captured warnings along with the result.
 * HOME lies inside the tree, which keeps the user's real global skills out.
 */
#include "feature/skills/discovery.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "feature/skills/catalog_fixture.h"

namespace feature::skills {
namespace {

using testing::CatalogTest;

class DiscoveryTest : public CatalogTest {
 protected:
  // The plugin folder stays unset, and the global folders need no setting because they are found
  // through HOME.
  SkillsListParams all_folders() {
    SkillsListParams dirs;
    dirs.bundled_skills_dir = str("bundled");
    dirs.workspace_skills_dir = str("ws-skills");
    dirs.workspace_root = str("ws");
    return dirs;
  }

  // Keeps the order of the list, so callers can check sorting with it.
  static std::vector<std::string> ids_of(const std::vector<SkillMetadata>& list) {
    std::vector<std::string> ids;
    for (const auto& m : list) ids.push_back(m.id);
    return ids;
  }
};

TEST_F(DiscoveryTest, SearchPathsInPrecedenceOrder) {
  // The folders must exist before the call, since missing ones are left out of the result.
  for (const char* folder : {"bundled", "home/.orvikflow/skills", "home/.corvane/skills",
                             "ws-skills", "ws/.orvikflow/skills", "ws/.corvane/skills"}) {
    mkdir(folder);
  }
  // The arguments run from the workspace to the bundled folder, the reverse of the order in the
  // result.
  auto paths = resolve_search_paths(str("ws"), str("ws-skills"), str("bundled"));
  std::vector<std::pair<SkillSource, std::string>> got;
  for (const auto& p : paths) got.emplace_back(p.source, p.folder.path().string());
  const std::vector<std::pair<SkillSource, std::string>> want = {
      {SkillSource::Bundled, str("bundled")},
      {SkillSource::Global, str("home/.orvikflow/skills")},
      {SkillSource::Global, str("home/.corvane/skills")},
      {SkillSource::Workspace, str("ws-skills")},
      {SkillSource::Workspace, str("ws/.orvikflow/skills")},
      {SkillSource::Workspace, str("ws/.corvane/skills")},
  };
  EXPECT_EQ(got, want);

  // Missing folders are not offered; the same folder twice keeps its first place and source.
  auto twice = resolve_search_paths(str("nowhere"), str("bundled") + "/", str("bundled"));
  // The bundled folder and the two under home remain. The trailing slash shows that two spellings
  // of one folder are recognised as the same.
  ASSERT_EQ(twice.size(), 3u);
  EXPECT_EQ(twice[0].source, SkillSource::Bundled);
  EXPECT_EQ(twice[1].source, SkillSource::Global);
}

TEST_F(DiscoveryTest, LaterFoldersWinAndBrokenFilesNeverHide) {
  // Each folder up the precedence overrides the one before for the id "review".
  const std::pair<const char*, const char*> layers[] = {
      {"bundled/review.md", "bundled"},
      {"home/.orvikflow/skills/review.md", "global-orvik"},
      {"home/.corvane/skills/review.md", "global-corvane"},
      {"ws-skills/review.md", "ws-dir"},
      {"ws/.orvikflow/skills/review/SKILL.md", "ws-orvik"},
      {"ws/.corvane/skills/review.md", "ws-corvane"},
  };
  // Files from earlier rounds stay in place, so each round sets the new layer against all those
  // below it. The layer that uses review/SKILL.md shows that the folder form and the flat form
  // compete for the same id.
  for (std::size_t top = 0; top < std::size(layers); ++top) {
    SCOPED_TRACE(layers[top].second);
    write(layers[top].first, skill_text("Review", "c", layers[top].second));
    auto index = load_index(all_folders());
    ASSERT_EQ(index.count("review"), 1u);
    EXPECT_EQ(index.at("review").body, layers[top].second);
  }
  EXPECT_EQ(load_index(all_folders()).at("review").metadata.source, SkillSource::Workspace);

  // A broken file on top leaves the last good one in place, with a warning naming it.
  auto broken = write("ws/.corvane/skills/review.md", "no front matter");
  auto index = load_index(all_folders());
  EXPECT_EQ(index.at("review").body, "ws-orvik");
  // The exact match also proves that the rounds above logged nothing.
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"skills: skip " + broken.string() +
                                      ": Invalid params: skill file missing frontmatter"}));
}

TEST_F(DiscoveryTest, SkippedEntriesAndWarnings) {
  write("bundled/good.md", skill_text("Good", "c", "b"));
  auto no_front = write("bundled/plain.md", "just text");
  // A flat file's name without .md is the id it must have; an id in the front matter may repeat it
  // but not change it. Here "other" clashes with "named".
  auto mismatch = write("bundled/named.md", skill_text("N", "c", "b", "other"));
  auto unclosed = write("bundled/open/SKILL.md", "---\nname: x\n");
  // From here on the entries are ignored without a warning, because they do not count as skills: a
  // wrong, missing or upper-case extension, a folder without SKILL.md, a SKILL.md one level too
  // deep, and a link to nothing.
  write("bundled/notes.txt", skill_text("T", "c", "b"));
  write("bundled/noext", skill_text("E", "c", "b"));
  write("bundled/NOTES.MD", skill_text("U", "c", "b"));
  write("bundled/empty-folder/readme.md", skill_text("R", "c", "b"));
  write("bundled/deep/inner/SKILL.md", skill_text("D", "c", "b"));
  std::filesystem::create_symlink(root_ / "nowhere", root_ / "bundled/dangling.md");

  SkillsListParams dirs;
  dirs.bundled_skills_dir = str("bundled");
  EXPECT_EQ(ids_of(list_skills(dirs)), std::vector<std::string>{"good"});
  auto got = warnings();
  // A folder gives its entries in no fixed order, so both lists are sorted before they are
  // compared.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want = {
      "skills: skip " + no_front.string() + ": Invalid params: skill file missing frontmatter",
      "skills: skip " + mismatch.string() + ": Invalid params: skill id mismatch in " +
          mismatch.string() + ": frontmatter id 'other' != expected id 'named'",
      "skills: skip " + unclosed.string() +
          ": Invalid params: skill file missing closing frontmatter",
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// The user's own folders (the shipped skills folder here) are used as given, links followed
// wherever they lead. A workspace's folders follow a link while it stays inside the workspace
// root; one that leads out of it is a skill that cannot be read.
TEST_F(DiscoveryTest, LinksAreFollowedAsFarAsTheirFolderReaches) {
  // Inside store these two sit too deep to be found by themselves, so their ids can appear only
  // through the links made below.
  write("bundled/store/linked/SKILL.md", skill_text("Linked", "c", "b"));
  write("bundled/store/flat.md", skill_text("Flat", "c", "b"));
  write("elsewhere/out/SKILL.md", skill_text("Out", "c", "b"));
  write("elsewhere/away.md", skill_text("Away", "c", "b"));
  // A relative target counts from the folder that holds the link, here bundled, so this leads to
  // bundled/store/linked.
  std::filesystem::create_directory_symlink("store/linked", root_ / "bundled/linked");
  std::filesystem::create_symlink(root_ / "bundled/store/flat.md", root_ / "bundled/flat.md");
  std::filesystem::create_directory_symlink(root_ / "elsewhere/out", root_ / "bundled/out");
  std::filesystem::create_symlink(root_ / "elsewhere/away.md", root_ / "bundled/away.md");
  // The bundled folder has no root to stay within, so even the links into elsewhere are good.
  auto given = discover_all(resolve_search_paths(std::nullopt, std::nullopt, str("bundled")));
  for (const char* id : {"linked", "flat", "out", "away"}) EXPECT_EQ(given.count(id), 1u) << id;

  // These targets lie outside the skills folder but inside the workspace root: the root is the
  // limit, not the folder being scanned.
  write("ws/shared/skills/kept/SKILL.md", skill_text("Kept", "c", "b"));
  write("ws/docs/near.md", skill_text("Near", "c", "b"));
  mkdir("ws/.corvane/skills");
  std::filesystem::create_directory_symlink(root_ / "ws/shared/skills/kept", root_ / "ws/.corvane/skills/kept");
  // Two steps up from ws/.corvane/skills is ws, so this leads to ws/docs/near.md.
  std::filesystem::create_symlink("../../docs/near.md", root_ / "ws/.corvane/skills/near.md");
  std::filesystem::create_directory_symlink(root_ / "elsewhere/out", root_ / "ws/.corvane/skills/out");
  std::filesystem::create_symlink(root_ / "elsewhere/away.md", root_ / "ws/.corvane/skills/away.md");
  // A workspace skills folder that is a link inside the root is read with the root's reach.
  std::filesystem::create_directory_symlink(root_ / "ws/.corvane/skills", root_ / "ws/named");
  // The second round also names the linked folder, which must not widen the reach: "out" and
  // "away" have to stay missing there too.
  for (const auto& named : {std::optional<std::string>(), std::optional<std::string>(str("ws/named"))}) {
    auto bounded = discover_all(resolve_search_paths(str("ws"), named, std::nullopt));
    for (const char* id : {"kept", "near"}) EXPECT_EQ(bounded.count(id), 1u) << id;
    for (const char* id : {"out", "away"}) EXPECT_EQ(bounded.count(id), 0u) << id;
  }
}

TEST_F(DiscoveryTest, SortedByCategoryThenNameByBytes) {
  write("bundled/one.md", skill_text("zeta", "a", "b"));
  write("bundled/two.md", skill_text("Alpha", "a", "b"));
  write("bundled/three.md", skill_text("beta", "a", "b"));
  write("bundled/four.md", skill_text("zz", "B", "b"));
  SkillsListParams dirs;
  dirs.bundled_skills_dir = str("bundled");
  // Upper-case letters come before lower-case ones in byte order, so category "B" precedes "a".
  // Within "a" the names then run Alpha, beta, zeta.
  EXPECT_EQ(ids_of(list_skills(dirs)), (std::vector<std::string>{"four", "two", "three", "one"}));
}

TEST_F(DiscoveryTest, SameFolderTwiceScannedOnceAsBundled) {
  write("bundled/x.md", skill_text("X", "c", "b"));
  SkillsListParams dirs;
  dirs.bundled_skills_dir = str("bundled");
  dirs.workspace_skills_dir = str("bundled");
  auto list = list_skills(dirs);
  // Had the folder been scanned again for the workspace, the later scan would have won and the
  // source would read Workspace.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, SkillSource::Bundled);
}

TEST_F(DiscoveryTest, PluginSkillReplacesPlainSkillOfSameId) {
  // A plugin skill's id is the manifest id, a dash and the file's name: "p" and x.md give "p-x",
  // the same as this plain file. The plugin's folder name, "one", plays no part.
  write("bundled/p-x.md", skill_text("Plain", "c", "plain"));
  write("plugins/one/plugin.yaml", manifest_text("p", "P"));
  write("plugins/one/skills/x.md", skill_text("FromPlugin", "c", "plugin"));
  SkillsListParams dirs;
  dirs.bundled_skills_dir = str("bundled");
  dirs.bundled_plugins_dir = str("plugins");
  auto list = list_skills(dirs);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "p-x");
  EXPECT_EQ(list[0].name, "FromPlugin");
  EXPECT_EQ(list[0].source, SkillSource::Plugin);
  EXPECT_EQ(list[0].plugin_id, std::optional<std::string>("p"));
  // get_skills has to pick the same winner as the list, so the body comes from the plugin.
  auto got = get_skills({{"p-x"}, std::nullopt, std::nullopt, str("bundled"), str("plugins")});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (std::vector<SkillContent>{{"p-x", "FromPlugin", "plugin"}}));
}

TEST_F(DiscoveryTest, GetSkillsInOrderOfIds) {
  write("bundled/x.md", skill_text("X", "c", "xb"));
  write("bundled/y.md", skill_text("Y", "c", "yb"));
  SkillsGetParams params;
  // The result follows these ids, not the sorted list: "x" comes back twice, and "missing" is left
  // out with a warning.
  params.ids = {"y", "x", "missing", "x"};
  params.bundled_skills_dir = str("bundled");
  auto got = get_skills(params);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got,
            (std::vector<SkillContent>{{"y", "Y", "yb"}, {"x", "X", "xb"}, {"x", "X", "xb"}}));
  EXPECT_EQ(warnings(), std::vector<std::string>{"skills: id not found: missing"});

  // Asking for nothing is an error in the call itself, unlike asking for an id that does not
  // exist.
  params.ids.clear();
  auto empty = get_skills(params);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), infra::AppError::invalid_params("ids must not be empty"));
}

TEST_F(DiscoveryTest, NothingAnywhereGivesEmptyIndex) {
  // No folder is set and the temporary HOME holds no skills folder, so there is nothing to scan.
  EXPECT_TRUE(list_skills({}).empty());
  auto got = get_skills({{"a"}});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(warnings(), std::vector<std::string>{"skills: id not found: a"});
}

TEST_F(DiscoveryTest, VanishedSearchPathIsWarnedAndSkipped) {
  write("bundled/x.md", skill_text("X", "c", "b"));
  // The paths are handed over directly because resolve_search_paths would drop the missing one.
  // This stands for a folder that disappears between the two calls; the scan warns and goes on to
  // the next.
  auto index = discover_all(
      {{SkillSource::Global, root_ / "gone"}, {SkillSource::Bundled, root_ / "bundled"}});
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(warnings(), std::vector<std::string>{"skills: cannot read " + str("gone") +
                                                 ": No such file or directory"});
}

TEST_F(DiscoveryTest, FlatSkillsShareTheirFolderReferences) {
  write("bundled/a.md", skill_text("A", "c", "a"));
  write("bundled/b.md", skill_text("B", "c", "b"));
  // Flat skills have no folder of their own, so what lies in the reference folder beside them is
  // appended to both bodies, under a heading with the file's name.
  write("bundled/reference/r.md", "shared");
  SkillsListParams dirs;
  dirs.bundled_skills_dir = str("bundled");
  auto index = load_index(dirs);
  EXPECT_EQ(index.at("a").body, "a\n\n## Reference: r.md\n\nshared");
  EXPECT_EQ(index.at("b").body, "b\n\n## Reference: r.md\n\nshared");
}

}  // namespace
}  // namespace feature::skills
