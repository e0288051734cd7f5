#pragma once
// Reading `git worktree list --porcelain -z`: every field ends in a NUL and every worktree's
// fields in one more, so no byte of a path (a newline, a blank line) can end a record or start
// another.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record_fwd.h"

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

// The entries of git's porcelain text in git's order; records without a "worktree " field are
// dropped and the first remaining entry is the main one. A field given twice keeps the later.
std::vector<WorktreeEntry> parse_porcelain(std::string_view text);

// One record's fields (no empty one among them); none when it names no path.
std::optional<WorktreeEntry> parse_record(const std::vector<std::string_view>& fields);

}  // namespace parse
}  // namespace feature::worktree
