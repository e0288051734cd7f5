#pragma once
// Reading `git worktree list --porcelain`.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record.h"

namespace feature::worktree {

// One worktree as worktree.list reports it.
struct WorktreeEntry {
  std::string path;                   // as git prints it
  std::string head;                   // the first 8 characters; empty without a HEAD line
  std::optional<std::string> branch;  // "refs/heads/" removed; null when detached or bare
  bool is_main = false;               // the first entry only
  bool locked = false;

  bool operator==(const WorktreeEntry&) const = default;
  static const infra::codec::Record<WorktreeEntry>& record();
};

namespace parse {

// The entries of git's porcelain text in git's order; blocks without a "worktree " line are
// dropped and the first remaining entry is the main one.
std::vector<WorktreeEntry> parse_porcelain(std::string_view text);

// One block (no blank line inside); none when it names no path.
std::optional<WorktreeEntry> parse_block(std::string_view block);

}  // namespace parse
}  // namespace feature::worktree
