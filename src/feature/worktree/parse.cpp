#include "feature/worktree/parse.h"

#include "infra/codec/unicode.h"

namespace feature::worktree {

const infra::codec::Record<WorktreeEntry>& WorktreeEntry::record() {
  namespace codec = infra::codec;
  static const codec::Record<WorktreeEntry> r{"WorktreeEntry", {
      codec::required("path", &WorktreeEntry::path),
      codec::required("head", &WorktreeEntry::head),
      codec::optional("branch", &WorktreeEntry::branch, codec::Absent::write_null),
      codec::required("isMain", &WorktreeEntry::is_main),
      codec::required("locked", &WorktreeEntry::locked),
  }};
  return r;
}

namespace parse {
namespace {

constexpr std::size_t kHeadChars = 8;

std::string remove_all(std::string text, std::string_view what) {
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

}  // namespace

std::optional<WorktreeEntry> parse_block(std::string_view block) {
  WorktreeEntry entry;
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("worktree ")) {
      entry.path = line.substr(9);
    } else if (line.starts_with("HEAD ")) {
      entry.head = line.substr(5);
    } else if (line.starts_with("branch ")) {
      entry.branch = remove_all(std::string(line.substr(7)), "refs/heads/");
    } else if (line == "locked" || line.starts_with("locked ")) {
      entry.locked = true;
    }
  }
  if (entry.path.empty()) return std::nullopt;
  entry.head = std::string(infra::codec::truncate_chars(entry.head, kHeadChars));
  return entry;
}

std::vector<WorktreeEntry> parse_porcelain(std::string_view text) {
  std::vector<WorktreeEntry> entries;
  while (true) {
    std::size_t end = text.find("\n\n");
    std::string_view block = text.substr(0, end);
    if (!infra::codec::trim(block).empty()) {
      if (auto entry = parse_block(block)) entries.push_back(std::move(*entry));
    }
    if (end == std::string_view::npos) break;
    text = text.substr(end + 2);
  }
  if (!entries.empty()) entries.front().is_main = true;
  return entries;
}

}  // namespace parse
}  // namespace feature::worktree
