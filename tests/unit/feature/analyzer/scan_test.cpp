/*
 * Checks the workspace scanner from the bottom up: which names are skipped, how one folder is
 * listed, how the tree and its totals are built, and how options are decoded and nodes encoded.
 * The disk tests lay out a small tree in a TempDir, get an ignore set from build_ignore_set and
 * hand both to list_entries or build_tree; scan_workspace takes options instead. build_tree
 * reports its totals through two counters owned by the caller, which start at zero here before a
 * call. Expected paths are built from the canonical temp folder, because that folder may itself
 * lie behind a link.
 */
#include "feature/analyzer/scan.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "infra/codec/record.h"
#include "support/temp_dir.h"

namespace feature::analyzer {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Dereferences the optional children unchecked, so pass a folder node; a file node holds nullopt.
// The stored order is kept, so comparing the result also checks the sorting.
std::vector<std::string> names(const TreeNode& node) {
  std::vector<std::string> out;
  for (const TreeNode& c : *node.children) out.push_back(c.name);
  return out;
}

// Returns a reference into the given tree, so the root must outlive it. A missing name records a
// failure and yields the parent itself, which lets the test run on without a dangling reference.
const TreeNode& child(const TreeNode& node, const std::string& name) {
  for (const TreeNode& c : *node.children) {
    if (c.name == name) return c;
  }
  ADD_FAILURE() << "no child " << name;
  return node;
}

TEST(ShouldSkip, HiddenAndIgnoredNames) {
  ScanOptions with_docs;
  with_docs.extra_ignore = {"docs"};
  const IgnoreSet set = build_ignore_set(with_docs);
  struct Case {
    const char* name;
    bool include_hidden;
    bool skipped;
  };
  // The ignore set and the hidden rule apply separately: .github turns on the flag alone, while
  // .git is in the set and is skipped even with the flag on.
  const Case cases[] = {
      {"README.md", false, false},
      {".github", false, true},
      {".github", true, false},
      {".git", true, true},  // ignored even when hidden names are kept
      {".DS_Store", true, true},
      {"node_modules", false, true},
      {"build", false, true},
      {"Build", false, false},  // exact, case-sensitive
      {"docs", false, true},
      {"docs.md", false, false},
      {"my_vendor", false, false},  // whole names only, no patterns
      {".pnpm-store", true, true},
      {".", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(should_skip(c.name, set, c.include_hidden), c.skipped)
        << c.name << " include_hidden=" << c.include_hidden;
  }
}

TEST(BuildIgnoreSet, HoldsTheSixteenNamesAndTheExtraOnes) {
  ScanOptions options;
  options.extra_ignore = {"docs", "tmp"};
  const IgnoreSet set = build_ignore_set(options);
  // 16 built-in names plus 2 extra give 18. The size catches an unexpected extra name, the loop
  // below catches a missing one.
  EXPECT_EQ(set.size(), 18u);
  for (const char* n : {"node_modules", ".git", "target", "dist", "__pycache__", ".next", ".cache", "build",
                        "out", ".DS_Store", ".venv", "vendor", "coverage", ".turbo", ".parcel-cache",
                        ".pnpm-store", "docs", "tmp"}) {
    EXPECT_TRUE(set.contains(n)) << n;
  }
}

// root/a.txt, root/b/c.txt, root/b/d/e.txt, root/b/d/f/ (empty)
struct Nested : ::testing::Test {
  TempDir tree;
  void SetUp() override {
    // Five bytes, which a later test expects as the size of the node.
    tree.write("a.txt", "12345");
    tree.write("b/c.txt", "x");
    tree.write("b/d/e.txt", "yy");
    tree.mkdir("b/d/f");
  }
};

TEST_F(Nested, DepthLimitsListingAndCounting) {
  struct Case {
    std::uint64_t max_depth;
    std::uint64_t files;
    std::uint64_t dirs;
  };
  // Traced on the fixture: depth 0 counts just the root; depth 1 adds a.txt and b (1 file, 2
  // folders); depth 2 adds c.txt and d (2, 3); depth 3 adds e.txt and f (3, 4). Larger limits find
  // nothing more.
  const Case cases[] = {{0, 0, 1}, {1, 1, 2}, {2, 2, 3}, {3, 3, 4}, {4, 3, 4}, {20, 3, 4}};
  const IgnoreSet set = build_ignore_set({});
  for (const Case& c : cases) {
    std::uint64_t files = 0, dirs = 0;
    const TreeNode root = build_tree(tree.path(), set, false, c.max_depth, 0, files, dirs);
    EXPECT_EQ(files, c.files) << "max_depth " << c.max_depth;
    EXPECT_EQ(dirs, c.dirs) << "max_depth " << c.max_depth;
    // Asserted rather than expected, because the next line dereferences the optional.
    ASSERT_TRUE(root.children.has_value());
    if (c.max_depth == 0) EXPECT_TRUE(root.children->empty());
  }
}

TEST_F(Nested, FolderAtTheLimitIsCountedWithEmptyChildren) {
  std::uint64_t files = 0, dirs = 0;
  const TreeNode root = build_tree(tree.path(), build_ignore_set({}), false, 1, 0, files, dirs);
  EXPECT_EQ(names(root), (std::vector<std::string>{"a.txt", "b"}));
  const TreeNode& a = child(root, "a.txt");
  EXPECT_EQ(a.node_type, NodeType::File);
  EXPECT_EQ(a.size, 5u);
  EXPECT_FALSE(a.children.has_value());
  const TreeNode& b = child(root, "b");
  EXPECT_EQ(b.node_type, NodeType::Directory);
  // A folder at the limit has an empty vector, not nullopt, which keeps it distinct from a file.
  // Its contents, c.txt and d, are neither listed nor counted.
  ASSERT_TRUE(b.children.has_value());
  EXPECT_TRUE(b.children->empty());
  EXPECT_EQ(b.size, 0u);
}

TEST_F(Nested, PathsAreCanonicalAtEveryLevel) {
  // Reached through a link and a relative form, the tree still names the resolved paths.
  const fs::path link = tree / "via-link";
  // The link lies inside the folder it points to. The walk below starts at b, so it passes through
  // the link once and does not meet it again.
  fs::create_directory_symlink(tree.path(), link);
  std::uint64_t files = 0, dirs = 0;
  const TreeNode root = build_tree(link / "b" / ".." / "b", build_ignore_set({}), false, 20, 0, files, dirs);
  const fs::path real = fs::canonical(tree.path());
  EXPECT_EQ(root.name, "b");
  EXPECT_EQ(root.path, (real / "b").string());
  const TreeNode& d = child(root, "d");
  EXPECT_EQ(d.path, (real / "b" / "d").string());
  EXPECT_EQ(child(d, "e.txt").path, (real / "b" / "d" / "e.txt").string());
  EXPECT_EQ(child(d, "f").path, (real / "b" / "d" / "f").string());
}

TEST(ListEntries, RawByteOrderAndLinksNotFollowed) {
  TempDir tree;
  tree.write("a.txt", "");
  tree.write("Makefile", "");
  tree.write("_x", "");
  tree.write("\xc3\xa9t\xc3\xa9", "");  // "été": bytes above ASCII sort last
  tree.mkdir("B");
  tree.mkdir("target-dir/sub");
  fs::create_directory_symlink(tree / "target-dir", tree / "link");
  fs::create_symlink("nowhere", tree / "dangling");
  const auto entries = list_entries(tree.path(), build_ignore_set({}), false);
  std::vector<std::string> got;
  for (const auto& e : entries) got.push_back(e.name);
  // Bytes decide: B (0x42), M (0x4D), _ (0x5F), lower-case letters from 0x61, then 0xC3. Folders
  // are not grouped first: B leads and target-dir comes near the end, both by name alone.
  EXPECT_EQ(got, (std::vector<std::string>{"B", "Makefile", "_x", "a.txt", "dangling", "link", "target-dir",
                                           "\xc3\xa9t\xc3\xa9"}));
  for (const auto& e : entries) {
    if (e.name == "link") {
      EXPECT_FALSE(e.is_dir);
      EXPECT_TRUE(e.is_symlink);
      EXPECT_EQ(e.size, (tree / "target-dir").string().size());  // the link's own length
    }
    if (e.name == "B") EXPECT_TRUE(e.is_dir);
    // The link's text "nowhere" is seven bytes long. The size comes from the link itself, so it is
    // known even though the target does not exist.
    if (e.name == "dangling") EXPECT_EQ(e.size, 7u);
  }
}

TEST(BuildTree, LinksBecomeFilesNamingTheirTargets) {
  TempDir tree;
  tree.write("target-dir/inner.txt", "abc");
  fs::create_directory_symlink(tree / "target-dir", tree / "link");
  fs::create_symlink("nowhere", tree / "dangling");
  std::uint64_t files = 0, dirs = 0;
  const TreeNode root = build_tree(tree.path(), build_ignore_set({}), false, 20, 0, files, dirs);
  const fs::path real = fs::canonical(tree.path());
  const TreeNode& link = child(root, "link");
  EXPECT_EQ(link.node_type, NodeType::File);
  EXPECT_FALSE(link.children.has_value());
  // The node keeps the link's own name, but its path is the resolved target, so name and last path
  // component can differ.
  EXPECT_EQ(link.path, (real / "target-dir").string());
  EXPECT_EQ(link.size, (tree / "target-dir").string().size());
  // Unresolvable: the path as listed.
  EXPECT_EQ(child(root, "dangling").path, (tree / "dangling").string());
  EXPECT_EQ(files, 3u);  // inner.txt, link, dangling
  // The root and target-dir. The link to a folder counts as a file and is not entered, so
  // inner.txt is not counted a second time.
  EXPECT_EQ(dirs, 2u);
}

TEST(BuildTree, InvalidUtf8NamesBecomeReplacementCharacters) {
  TempDir tree;
  // The byte 0xFF never occurs in valid UTF-8. In the node it becomes U+FFFD, encoded as EF BF BD;
  // nlohmann's dump() throws on invalid UTF-8 by default, so a raw name could not be written as
  // JSON.
  tree.write("bad\xff.txt", "");
  tree.write("dir\xff/inner.txt", "");
  std::uint64_t files = 0, dirs = 0;
  const TreeNode root = build_tree(tree.path(), build_ignore_set({}), false, 20, 0, files, dirs);
  // Must hold before the indexing below; "bad" sorts before "dir", which fixes the two positions.
  ASSERT_EQ(root.children->size(), 2u);
  EXPECT_EQ((*root.children)[0].name, "bad\xef\xbf\xbd.txt");
  EXPECT_EQ((*root.children)[0].path, fs::canonical(tree.path()).string() + "/bad\xef\xbf\xbd.txt");
  // A folder of such a name is walked all the same.
  EXPECT_EQ(names((*root.children)[1]), std::vector<std::string>{"inner.txt"});
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(dirs, 2u);
}

TEST(ScanWorkspace, RootNamesAndErrors) {
  TempDir tree;
  tree.write("proj/file.txt", "");
  // A path ending in a slash has an empty filename(), yet the root must still be named proj.
  auto result = scan_workspace(tree / "proj/", {});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->root.name, "proj");
  EXPECT_EQ(result->total_dirs, 1u);
  EXPECT_EQ(result->total_files, 1u);

  // Depth 0 keeps this from walking the machine's whole disk. The root folder has no last
  // component to take a name from, so "/" serves as both name and path.
  auto slash = scan_workspace("/", ScanOptions{0, false, {}});
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(slash->root.name, "/");
  EXPECT_EQ(slash->root.path, "/");

  // A file, a missing path, and a path with an embedded NUL. The explicit length 2 keeps the NUL
  // and the x in the string; read as a C string, the path would end at proj, a folder that exists,
  // and the scan would wrongly succeed.
  for (const std::string& bad : {(tree / "proj/file.txt").string(), (tree / "missing").string(),
                                 (tree / "proj").string() + std::string("\0x", 2)}) {
    auto r = scan_workspace(bad, {});
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().code(), -32602);
    EXPECT_EQ(r.error().message(), "not a directory: " + bad);
  }
}

TEST(ScanOptions, ArrayFormNeedsItsFirstElement) {
  using infra::codec::decode_json;
  using nlohmann::json;
  // The positional form needs at least its first element, though that one may be null. Left-out
  // later elements take their defaults, as the one-element array below shows.
  auto none = decode_json<ScanOptions>(json::array());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "invalid length 0, expected struct ScanOptions with 3 elements");
  auto null_depth = decode_json<ScanOptions>(json::array({nullptr}));
  ASSERT_TRUE(null_depth.ok());
  EXPECT_FALSE(null_depth->max_depth.has_value());
  auto full = decode_json<ScanOptions>(json::parse(R"([3, true, ["docs"]])"));
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->max_depth, 3u);
  EXPECT_TRUE(full->include_hidden);
  EXPECT_EQ(full->extra_ignore, std::vector<std::string>{"docs"});
}

TEST(MapScanOptions, DefaultsTheDepthToEightOnly) {
  // An absent depth becomes 8, while an explicit 0 stays 0 and is not mistaken for "not given".
  EXPECT_EQ(map_scan_options({}).max_depth, 8u);
  EXPECT_EQ(map_scan_options(ScanOptions{0, true, {"x"}}).max_depth, 0u);
  EXPECT_TRUE(map_scan_options(ScanOptions{std::nullopt, true, {"x"}}).include_hidden);
}

TEST(TreeNode, FilesCarryNoChildrenKey) {
  // nullopt drops the children key, while an empty vector is written as []. A reader can thus tell
  // a file from an empty folder by the key alone. nlohmann sorts object keys, so comparing the
  // dumped text is stable.
  TreeNode file{"a", "/a", NodeType::File, 3, false, std::nullopt};
  TreeNode folder{"d", "/d", NodeType::Directory, 0, false, std::vector<TreeNode>{}};
  EXPECT_EQ(infra::codec::encode_json(file).dump(),
            R"({"is_ignored":false,"name":"a","node_type":"file","path":"/a","size":3})");
  EXPECT_EQ(infra::codec::encode_json(folder).dump(),
            R"({"children":[],"is_ignored":false,"name":"d","node_type":"directory","path":"/d","size":0})");
}

}  // namespace
}  // namespace feature::analyzer
