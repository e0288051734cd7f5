/*
 * Gets task documents from Markdown files in two separate steps: a compiled pattern turns a file
 * name into a task id, and a reader turns the file's bytes into a document carrying that id. A
 * caller compiles the pattern once, asks it for an id per name, then hands the id to the reader,
 * which does not check it against the name. A name that yields no id is an empty optional, while a
 * bad pattern or a failed read is an error.
 */
#include "feature/knowledge/parser.h"

#include <re2/re2.h>

#include "infra/bound.h"
#include "infra/codec/unicode.h"
#include "infra/fs/inside.h"
#include "infra/codec/paths.h"
#include "infra/codec/time.h"

namespace feature::knowledge::parser {
namespace {

using infra::AppError;
using infra::Result;

constexpr std::string_view kTaskSuffix = ".md";

std::string modification_text(const infra::fs::FileStamp& stamp) {
  return infra::codec::format_rfc3339(
      infra::codec::WideTime{std::chrono::sys_seconds(std::chrono::seconds(stamp.mtime_seconds)),
                             std::chrono::nanoseconds(stamp.mtime_nanoseconds)});
}

}  // namespace

std::string pattern_for_stem(std::string_view pattern) {
  // No "$" is added here: "^T-\d+" also matches the stem "T-12-draft" and yields "T-12".
  if (pattern.starts_with('^')) return std::string(pattern);
  // The added parentheses become group 1, so a group of the user's own moves to 2 and is not used:
  // "T-(\d+)" yields "T-12" for T-12.md, where "^T-(\d+)$" yields "12".
  return "^(" + std::string(pattern) + ")$";
}

Result<TaskIdPattern> TaskIdPattern::compile(std::string_view anchored) {
  RE2::Options options;
  // RE2 logs pattern errors by default; here the error text goes back to the caller instead.
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(anchored, options);
  if (!regex->ok()) return AppError::invalid_params("invalid taskIdPattern: " + regex->error());
  return TaskIdPattern(std::move(regex));
}

std::optional<std::string> TaskIdPattern::task_id(std::string_view file_name) const {
  if (!file_name.ends_with(kTaskSuffix)) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - kTaskSuffix.size());
  // A file named just ".md" would otherwise yield an empty id under a pattern such as "^.*$".
  if (stem.empty()) return std::nullopt;
  // Group 0 is the whole match; group 1 is read only when the pattern has one.
  const int groups = regex_->NumberOfCapturingGroups() >= 1 ? 2 : 1;
  re2::StringPiece found[2];
  if (!regex_->Match(stem, 0, stem.size(), RE2::UNANCHORED, found, groups)) return std::nullopt;
  // A group that did not take part has no data at all (an empty one still points into stem).
  if (groups == 2 && found[1].data() != nullptr) return std::string(found[1]);
  return std::string(found[0]);
}

std::optional<std::string> task_id_from_filename(std::string_view file_name,
                                                 std::string_view pattern) {
  auto compiled = TaskIdPattern::compile(pattern_for_stem(pattern));
  if (!compiled.ok()) return std::nullopt;
  return compiled->task_id(file_name);
}

Result<TaskDocument> parse_markdown_file(const infra::fs::OpenFolder& folder,
                                         const std::filesystem::path& relative,
                                         const std::filesystem::path& shown, std::string_view task_id,
                                         infra::fs::Links links, std::error_code* read_error) {
  std::error_code error;
  infra::fs::FileStamp stamp;
  std::optional<std::string> content = infra::fs::read_inside(
      folder, relative, error, {.max_bytes = infra::kCatalogFileBytes, .links = links}, &stamp);
  // Set before the UTF-8 check, so badly encoded text leaves it clear and read_folder reports that
  // file instead of passing over it as gone.
  if (read_error != nullptr) *read_error = error;
  if (!content) return AppError::internal(infra::fs::read_error_text(error, infra::kCatalogFileBytes));
  if (!infra::codec::is_valid_utf8(*content)) {
    return AppError::internal("stream did not contain valid UTF-8");
  }
  return TaskDocument{std::string(task_id), infra::codec::path_text(shown), std::move(*content),
                      modification_text(stamp)};
}

Result<TaskDocument> parse_markdown_file(const std::filesystem::path& path, std::string_view task_id) {
  std::error_code error;
  std::optional<infra::fs::OpenFolder> folder =
      infra::fs::OpenFolder::open(infra::fs::holding_folder(path), error);
  if (!folder) return AppError::internal(error.message());
  return parse_markdown_file(*folder, path.filename(), path, task_id, infra::fs::Links::inside);
}

}  // namespace feature::knowledge::parser
