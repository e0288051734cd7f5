/*
 * Turns git's NUL-separated worktree list into entries, and describes an entry's fields for the
 * codec. parse_porcelain cuts the text into fields and gathers them until an empty field closes
 * the record; parse_record then makes one entry of them or rejects them. The fields are views into
 * the caller's text, while the entries own copies of their strings.
 */
#include "feature/worktree/parse.h"

#include "infra/codec/record.h"
#include "infra/codec/unicode.h"

namespace feature::worktree {

const infra::codec::Record<WorktreeEntry>& WorktreeEntry::record() {
  namespace codec = infra::codec;
  // Built once, on the first call, and shared by reference from then on.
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
  // `what` must not be empty: find would return 0 and erase nothing, forever.
  for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
  return text;
}

}  // namespace

std::optional<WorktreeEntry> parse_record(const std::vector<std::string_view>& fields) {
  WorktreeEntry entry;
  for (std::string_view field : fields) {
    // The substr offsets are the prefix lengths with their space: 9, 5 and 7.
    if (field.starts_with("worktree ")) {
      entry.path = field.substr(9);
    } else if (field.starts_with("HEAD ")) {
      entry.head = field.substr(5);
    } else if (field.starts_with("branch ")) {
      entry.branch = remove_all(std::string(field.substr(7)), "refs/heads/");
    } else if (field == "locked" || field.starts_with("locked ")) {
      // A lock comes bare or with a reason after a space; the reason is dropped.
      entry.locked = true;
    }
  }
  if (entry.path.empty()) return std::nullopt;
  entry.head = std::string(infra::codec::truncate_chars(entry.head, kHeadChars));
  return entry;
}

std::vector<WorktreeEntry> parse_porcelain(std::string_view text) {
  std::vector<WorktreeEntry> entries;
  std::vector<std::string_view> fields;
  const auto end_record = [&] {
    if (auto entry = parse_record(fields)) entries.push_back(std::move(*entry));
    fields.clear();
  };
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    const std::string_view field = text.substr(0, end);
    // The last field may lack its NUL. Without this test, npos + 1 would wrap to 0 and the loop
    // would read the same text again without end.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (field.empty()) {
      end_record();
    } else {
      fields.push_back(field);
    }
  }
  // Closes a record whose final empty field is missing. After a complete list no fields are left,
  // and parse_record yields nothing for them.
  end_record();
  if (!entries.empty()) entries.front().is_main = true;
  return entries;
}

}  // namespace parse
}  // namespace feature::worktree
