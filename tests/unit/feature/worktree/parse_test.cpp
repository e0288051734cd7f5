/*
 * Drives the worktree list parser and the path filter through tables of input and expected result.
 * The parser's input is NUL-separated: one NUL ends a field and an empty field ends a record, so
 * newlines are ordinary characters of a value.
 */
#include "feature/worktree/parse.h"

#include <gtest/gtest.h>

#include "feature/worktree/worktree.h"

namespace feature::worktree {
namespace {

const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

TEST(ParsePorcelainTest, Table) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
    std::vector<WorktreeEntry> entries;
  };
  // Read line by line, this path would look like a second record for /etc on branch evil. It must
  // come back unchanged as a single path.
  const std::string forged = "/t/wt-nl\n\nworktree /etc\nbranch refs/heads/evil";
  // Each entry expects the path, the commit cut to eight characters (kCommit gives 01234567, abc
  // stays whole), the branch, whether it is the first record kept, and whether it is locked. The s
  // suffix matters: a plain literal converted to a string would end at its first NUL.
  const Case cases[] = {
      {"main on a branch and a detached one",
       "worktree /r\0HEAD "s + kCommit + "\0branch refs/heads/main\0\0"s
       "worktree /r-wt\0HEAD "s + kCommit + "\0detached\0\0"s,
       {{"/r", "01234567", "main", true, false}, {"/r-wt", "01234567", std::nullopt, false, false}}},
      {"bare main", "worktree /bare\0bare\0\0"s, {{"/bare", "", std::nullopt, true, false}}},
      {"a record without a path is dropped; the last needs no end",
       "HEAD "s + kCommit + "\0\0worktree /a\0HEAD abc\0"s,
       {{"/a", "abc", std::nullopt, true, false}}},
      {"locked alone, with a reason over two lines, and prunable",
       "worktree /a\0locked\0\0worktree /b\0locked being\nmoved\0\0worktree /c\0prunable gitdir gone\0\0"s,
       {{"/a", "", std::nullopt, true, true}, {"/b", "", std::nullopt, false, true},
        {"/c", "", std::nullopt, false, false}}},
      {"every refs/heads/ goes; later fields win",
       "worktree /x\0branch refs/heads/feat/refs/heads/y\0worktree /z\0HEAD 12345678\0"s,
       {{"/z", "12345678", "feat/y", true, false}}},
      {"a path holding blank lines and field names is one path",
       "worktree "s + forged + "\0HEAD "s + kCommit + "\0branch refs/heads/evil\0\0"s,
       {{forged, "01234567", "evil", true, false}}},
      {"a path ending in CR keeps it", "worktree /x\r\0\0"s, {{"/x\r", "", std::nullopt, true, false}}},
      {"empty text", "", {}},
      {"only record ends", "\0\0\0"s, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::parse_porcelain(c.text), c.entries) << c.what;
}

TEST(IsWorktreeRelatedTest, Table) {
  // Place counts as well as name: HEAD.lock matches under .git/worktrees but not directly in .git.
  const std::pair<const char*, bool> cases[] = {
      {"/r/.git/HEAD", true},
      {"/r/.git/ORIG_HEAD", true},
      {"/r/.git/FETCH_HEAD", true},
      {"/r/.git/refs/heads/main", true},
      {"/r/.git/worktrees/wt/HEAD.lock", true},
      {"/r/.git/worktrees", true},
      {"/r/.git/index", false},
      {"/r/.git/HEAD.lock", false},
      {"/r/.git/packed-refs", false},
      {"/r/.git/logs/HEADS", false},
      {"", false},
  };
  for (const auto& [path, related] : cases) EXPECT_EQ(is_worktree_related(path), related) << path;
}

}  // namespace
}  // namespace feature::worktree
