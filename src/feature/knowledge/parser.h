#pragma once
// Task files of a knowledge folder: which file names name a task, and reading one file.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "feature/knowledge/store.h"
#include "infra/fs/inside.h"
#include "infra/result.h"

namespace re2 { class RE2; }

namespace feature::knowledge::parser {

// The pattern anchored to cover a whole stem: unchanged when it begins with "^", else
// "^(" + pattern + ")$". No trimming (see knowledge::normalize_pattern for user input).
std::string pattern_for_stem(std::string_view pattern);

// A task-id pattern compiled once, for a whole folder.
class TaskIdPattern {
 public:
  // Compiles `anchored` as it stands. Fails with InvalidParams "invalid taskIdPattern: "
  // followed by the regular-expression library's error text.
  static infra::Result<TaskIdPattern> compile(std::string_view anchored);

  // The id that `file_name` yields: the name must end with ".md" (exactly) and leave a
  // non-empty stem; the first match found in the stem gives group 1 when that group took
  // part, else the whole match.
  std::optional<std::string> task_id(std::string_view file_name) const;

 private:
  explicit TaskIdPattern(std::shared_ptr<const re2::RE2> regex) : regex_(std::move(regex)) {}
  std::shared_ptr<const re2::RE2> regex_;
};

// task_id of `pattern_for_stem(pattern)`; a pattern that does not compile yields no id.
std::optional<std::string> task_id_from_filename(std::string_view file_name,
                                                 std::string_view pattern);

// Reads the task file `relative` of `folder` where it stands (a regular file of at most
// kCatalogFileBytes, links as `links` says) as UTF-8 text, stamped with the opened file's
// modification time; `file_path` is `shown` as text. Fails with Internal and the read's text
// ("file is larger than 4 MiB", the system's error text, "stream did not contain valid UTF-8");
// `read_error`, when given, receives the read's own error (none when the bytes were read).
infra::Result<TaskDocument> parse_markdown_file(const infra::fs::OpenFolder& folder,
                                                const std::filesystem::path& relative,
                                                const std::filesystem::path& shown,
                                                std::string_view task_id, infra::fs::Links links,
                                                std::error_code* read_error = nullptr);

// The same for the file at `path`, inside the folder that holds it.
infra::Result<TaskDocument> parse_markdown_file(const std::filesystem::path& path,
                                                std::string_view task_id);

}  // namespace feature::knowledge::parser
