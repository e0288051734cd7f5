// The text git prints for `git worktree list --porcelain`, as worktree.list reads it: any text
// gives entries that name a path, keep one line per field and mark only the first as the main
// one; written back in git's form, the entries read again to the same entries.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "infra/codec/unicode.h"
#include "feature/worktree/parse.h"

namespace worktree = feature::worktree;

namespace {

bool one_line(std::string_view text) { return text.find('\n') == std::string_view::npos; }

// Lines end in "\r\n": the reader takes one "\r" off a line's end, so a value that itself ends
// in "\r" comes back whole. A lone "\n" after the block's last line ends the block.
std::string write_porcelain(const std::vector<worktree::WorktreeEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) {
    out += "worktree " + entry.path + "\r\n";
    out += "HEAD " + entry.head + "\r\n";
    if (entry.branch) out += "branch refs/heads/" + *entry.branch + "\r\n";
    else out += "detached\r\n";
    if (entry.locked) out += "locked\r\n";
    out += "\n";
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
    fuzz::require(one_line(entry.path) && one_line(entry.head) && (!entry.branch || one_line(*entry.branch)),
                  "a field that runs over its line");
    fuzz::require(infra::codec::truncate_chars(entry.head, 8).size() == entry.head.size(),
                  "a HEAD longer than 8 characters");
    fuzz::require(!entry.branch || entry.branch->find("refs/heads/") == std::string::npos,
                  "a branch that keeps refs/heads/");
  }
  std::string written = write_porcelain(entries);
  if (worktree::parse::parse_porcelain(written) != entries) {
    std::fprintf(stderr, "written:\n%s\n", written.c_str());
    fuzz::fail("entries written back read as other entries");
  }
  return 0;
}
