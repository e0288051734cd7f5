// The text git prints for `git worktree list --porcelain -z`, as worktree.list reads it: any
// text gives entries that name a path, hold no NUL in any field and mark only the first as the
// main one; written back in git's form, the entries read again to the same entries.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "infra/codec/unicode.h"
#include "feature/worktree/parse.h"

namespace worktree = feature::worktree;

namespace {

bool one_field(std::string_view text) { return text.find('\0') == std::string_view::npos; }

// Each field ends in a NUL, each record in one more.
std::string write_porcelain(const std::vector<worktree::WorktreeEntry>& entries) {
  std::string out;
  const auto field = [&out](std::string_view text) {
    out += text;
    out += '\0';
  };
  for (const auto& entry : entries) {
    field("worktree " + entry.path);
    field("HEAD " + entry.head);
    field(entry.branch ? "branch refs/heads/" + *entry.branch : std::string("detached"));
    if (entry.locked) field("locked");
    field("");
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  std::vector<worktree::WorktreeEntry> entries = worktree::parse::parse_porcelain(text);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    fuzz::require(!entry.path.empty(), "an entry without a path");
    fuzz::require(entry.is_main == (i == 0), "the main mark on another entry than the first");
    fuzz::require(one_field(entry.path) && one_field(entry.head) && (!entry.branch || one_field(*entry.branch)),
                  "a field that runs over its end");
    fuzz::require(infra::codec::truncate_chars(entry.head, 8).size() == entry.head.size(),
                  "a HEAD longer than 8 characters");
    fuzz::require(!entry.branch || entry.branch->find("refs/heads/") == std::string::npos,
                  "a branch that keeps refs/heads/");
  }
  std::string written = write_porcelain(entries);
  if (worktree::parse::parse_porcelain(written) != entries) {
    std::fputs("written:\n", stderr);
    std::fwrite(written.data(), 1, written.size(), stderr);
    fuzz::fail("entries written back read as other entries");
  }
  return 0;
}
