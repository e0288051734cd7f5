#include "feature/worktree/parse.h"

#include <gtest/gtest.h>

#include "feature/worktree/worktree.h"

namespace feature::worktree {
namespace {

const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

TEST(ParsePorcelainTest, Table) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<WorktreeEntry> entries;
  };
  const Case cases[] = {
      {"main on a branch and a detached one",
       "worktree /r\nHEAD " + kCommit + "\nbranch refs/heads/main\n\n"
       "worktree /r-wt\nHEAD " + kCommit + "\ndetached\n\n",
       {{"/r", "01234567", "main", true, false}, {"/r-wt", "01234567", std::nullopt, false, false}}},
      {"bare main", "worktree /bare\nbare\n\n", {{"/bare", "", std::nullopt, true, false}}},
      {"a block without a path is dropped",
       "HEAD " + kCommit + "\n\nworktree /a\nHEAD abc\n",
       {{"/a", "abc", std::nullopt, true, false}}},
      {"locked alone, with a reason, and prunable",
       "worktree /a\nlocked\n\nworktree /b\nlocked being moved\n\nworktree /c\nprunable gitdir gone\n",
       {{"/a", "", std::nullopt, true, true}, {"/b", "", std::nullopt, false, true},
        {"/c", "", std::nullopt, false, false}}},
      {"every refs/heads/ goes; later lines win; CR dropped",
       "worktree /x\r\nbranch refs/heads/feat/refs/heads/y\nworktree /z\nHEAD 12345678\n",
       {{"/z", "12345678", "feat/y", true, false}}},
      {"empty text", "", {}},
      {"only blank lines", "\n\n \n\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse::parse_porcelain(c.text), c.entries) << c.what;
}

TEST(IsWorktreeRelatedTest, Table) {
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
