#include "feature/knowledge/parser.h"

#include <re2/re2.h>

#include "infra/fs/file_io.h"
#include "infra/codec/paths.h"
#include "infra/codec/time.h"

namespace feature::knowledge::parser {
namespace {

using infra::AppError;
using infra::Result;

constexpr std::string_view kTaskSuffix = ".md";

std::string modification_text(const std::filesystem::path& path) {
  std::optional<infra::codec::WideTime> time = infra::fs::modification_time(path);
  return time ? infra::codec::format_rfc3339(*time) : infra::codec::now_rfc3339();
}

}  // namespace

std::string pattern_for_stem(std::string_view pattern) {
  if (pattern.starts_with('^')) return std::string(pattern);
  return "^(" + std::string(pattern) + ")$";
}

Result<TaskIdPattern> TaskIdPattern::compile(std::string_view anchored) {
  RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_shared<const RE2>(anchored, options);
  if (!regex->ok()) return AppError::invalid_params("invalid taskIdPattern: " + regex->error());
  return TaskIdPattern(std::move(regex));
}

std::optional<std::string> TaskIdPattern::task_id(std::string_view file_name) const {
  if (!file_name.ends_with(kTaskSuffix)) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - kTaskSuffix.size());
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

Result<TaskDocument> parse_markdown_file(const std::filesystem::path& path,
                                         std::string_view task_id,
                                         const infra::fs::ReadOptions& options) {
  CORVANE_ASSIGN_OR_RETURN(std::string content, infra::fs::read_utf8_file(path, options));
  return TaskDocument{std::string(task_id), infra::codec::path_text(path), std::move(content),
                      modification_text(path)};
}

}  // namespace feature::knowledge::parser
