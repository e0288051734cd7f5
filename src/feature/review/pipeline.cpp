/*
 * Carries one review from request to final report as a fixed sequence of stage events, each turned
 * into JSON by the records below and sent as one line. stream_review_execute drives it: the token
 * and target settle the GitHub call, the fetched diff is sent out in an event, and its files are
 * then used up by the complexity analysis. The resulting warnings go into both the building_ast
 * event and the report. Each step returns at its first failure without writing an error event;
 * error_line builds that line separately.
 */
#include "feature/review/pipeline.h"

#include <cstdlib>
#include <utility>

#include <nlohmann/json.hpp>

#include "infra/codec/quoted.h"
#include "infra/codec/unicode.h"

namespace feature::review::pipeline {
namespace codec = infra::codec;
using infra::AppError;
using feature::review::gateway::GitHubClient;

const codec::Record<ReviewTarget>& ReviewTarget::record() {
  // A function-local static is built on the first call, guarded by the language against concurrent
  // initialisation, so the returned reference stays valid for later callers. The other records
  // here work the same way.
  static const codec::Record<ReviewTarget> r{"ReviewTarget", {
      codec::required("type", &ReviewTarget::type),
      codec::with_alias(codec::required("refName", &ReviewTarget::ref_name), "reference"),
      codec::optional("baseRef", &ReviewTarget::base_ref),
  }};
  return r;
}

const codec::Record<EnabledEngines>& EnabledEngines::record() {
  static const codec::Record<EnabledEngines> r{"EnabledEngines", {
      codec::defaulted("ast", &EnabledEngines::ast),
      codec::defaulted("llm", &EnabledEngines::llm),
  }};
  return r;
}

const codec::Record<ReviewStreamRequest>& ReviewStreamRequest::record() {
  static const codec::Record<ReviewStreamRequest> r{"ReviewStreamRequest", {
      codec::optional("gatewayToken", &ReviewStreamRequest::gateway_token),
      codec::required("projectId", &ReviewStreamRequest::project_id),
      codec::required("repoId", &ReviewStreamRequest::repo_id),
      codec::required("target", &ReviewStreamRequest::target),
      codec::optional("enabledEngines", &ReviewStreamRequest::enabled_engines),
      codec::optional("complexityThreshold", &ReviewStreamRequest::complexity_threshold),
  }};
  return r;
}

const codec::Record<LineFinding>& LineFinding::record() {
  // An absent suggestion is written as null, so the key is present in each finding, unlike the
  // optional members of StageEvent.
  static const codec::Record<LineFinding> r{"LineFinding", {
      codec::required("file", &LineFinding::file),
      codec::required("line", &LineFinding::line),
      codec::required("severity", &LineFinding::severity),
      codec::required("category", &LineFinding::category),
      codec::required("message", &LineFinding::message),
      codec::optional("suggestion", &LineFinding::suggestion, codec::Absent::write_null),
  }};
  return r;
}

const codec::Record<ReviewReport>& ReviewReport::record() {
  static const codec::Record<ReviewReport> r{"ReviewReport", {
      codec::required("executiveSummary", &ReviewReport::executive_summary),
      codec::required("complexityWarnings", &ReviewReport::complexity_warnings),
      codec::required("findings", &ReviewReport::findings),
      codec::required("rawMarkdown", &ReviewReport::raw_markdown),
  }};
  return r;
}

const codec::Record<StageEvent>& StageEvent::record() {
  static const codec::Record<StageEvent> r{"StageEvent", {
      codec::required("stage", &StageEvent::stage),
      codec::required("status", &StageEvent::status),
      codec::optional("detail", &StageEvent::detail),
      codec::optional("diff", &StageEvent::diff),
      codec::optional("complexity", &StageEvent::complexity),
      codec::optional("report", &StageEvent::report),
  }};
  return r;
}

std::string compose_markdown(const std::string& summary,
                             const std::vector<ComplexityWarning>& warnings) {
  std::string md = "## Executive Summary\n\n" + summary + "\n\n## AST Complexity Warnings\n\n";
  if (warnings.empty()) {
    md += "_No functions exceeded the complexity threshold._\n\n";
  } else {
    md += "| File | Function | Lines | Complexity |\n|---|---|---|---|\n";
    for (const ComplexityWarning& w : warnings) {
      md += "| " + w.file + " | " + w.function + " | " + std::to_string(w.start_line) + "-" +
            std::to_string(w.end_line) + " | " + std::to_string(w.complexity) + " |\n";
    }
    // Rows end in a single newline, so this one adds the blank line that closes the table; the
    // sentence used for no warnings brings its own.
    md += "\n";
  }
  md += "## Code Review\n\n";
  // The pipeline never makes findings; the host reviews the lines itself.
  md += "_No line-specific findings._\n";
  return md;
}

infra::Result<std::string> review_token(const ReviewStreamRequest& request) {
  // An absent token and an empty one are treated alike: both fall through to the environment.
  if (request.gateway_token && !request.gateway_token->empty()) return *request.gateway_token;
  const char* env = std::getenv("GITHUB_TOKEN");
  // The null test has to come first, because an unset variable gives a null pointer that must not
  // reach the text helpers.
  if (env != nullptr && codec::is_valid_utf8(env) && !codec::trim(env).empty()) {
    return std::string(env);
  }
  return AppError::invalid_params("gateway token required for diff fetch");
}

infra::Result<DiffResult> fetch_diff(const GitHubClient& client,
                                     const ReviewStreamRequest& request, std::stop_token cancel) {
  // The token is settled before the target type is looked at, so a request lacking both a token
  // and a known type fails for the token. Neither failure sends a request.
  CORVANE_ASSIGN_OR_RETURN(std::string token, review_token(request));
  const ReviewTarget& target = request.target;
  // Only a branch comparison uses base_ref, with "main" standing in when it is absent; for a pull
  // request the member is ignored.
  if (target.type == "branch") {
    return client.fetch_branch_diff(token, request.repo_id, target.ref_name,
                                    target.base_ref.value_or("main"), std::move(cancel));
  }
  if (target.type == "pr") {
    return client.fetch_pr_diff(token, request.repo_id, target.ref_name, std::move(cancel));
  }
  return AppError::invalid_params("unknown target type: " + infra::codec::quoted_value(target.type));
}

namespace {

// About how many bytes the diff takes in an event line, so that the line is written into one
// buffer rather than grown (and copied) as it fills; escapes get a sixteenth on top.
std::size_t diff_text_size(const DiffResult& diff) {
  // One file with a 10-byte path, a 1000-byte patch and an 8-byte status gives 64 + 1058 = 1122,
  // plus 1122 / 16 = 70, so 1192. The result is only a reservation: too low a figure costs a
  // reallocation, not correctness.
  std::size_t size = 64;
  for (const auto& file : diff.files) {
    size += file.path.size() + file.patch.size() + file.status.size() + 40;
  }
  return size + size / 16;
}

infra::Status emit_stage(const infra::CallContext& call, const StageEvent& event) {
  std::string line;
  // Only the diff is measured; complexity and report members are not counted, so a line carrying
  // them may still grow past the 128 bytes.
  line.reserve(128 + (event.diff ? diff_text_size(*event.diff) : 0));
  codec::append_value_text(line, event);
  line += '\n';
  // Whatever the send error was, the caller gets this one. stream_review_execute returns on it, so
  // no further stage is worked out once a line cannot be delivered.
  if (!call.send_line(std::move(line)).ok()) return AppError::internal("channel closed");
  return infra::ok_status();
}

StageEvent stage(std::string name, std::string status) {
  StageEvent event;
  event.stage = std::move(name);
  event.status = std::move(status);
  return event;
}

}  // namespace

// Taking the vector by value lets the path and patch strings be moved instead of copied. File
// order is kept and the status is dropped.
std::vector<feature::graph::complexity::FilePatch> file_patches(
    std::vector<feature::review::gateway::DiffFile> files) {
  std::vector<feature::graph::complexity::FilePatch> patches;
  patches.reserve(files.size());
  for (auto& file : files) patches.push_back({std::move(file.path), std::move(file.patch)});
  return patches;
}

infra::Status stream_review_execute(ReviewStreamRequest request,
                                    const infra::CallContext& sender) {
  // An absent object turns llm off, whereas a default-constructed EnabledEngines has both members
  // on; the two defaults are separate and changing one leaves the other.
  const EnabledEngines engines = request.enabled_engines.value_or(EnabledEngines{true, false});
  const std::uint32_t threshold = request.complexity_threshold.value_or(kDefaultComplexityThreshold);

  // Sent before the client is created and the token checked, so even a review that fails on those
  // has announced its first stage.
  CORVANE_RETURN_IF_ERROR(emit_stage(sender, stage("fetching_diff", "running")));
  CORVANE_ASSIGN_OR_RETURN(GitHubClient client, GitHubClient::create());
  CORVANE_ASSIGN_OR_RETURN(DiffResult diff, fetch_diff(client, request, sender.cancel));
  StageEvent fetched = stage("fetching_diff", "done");
  // Moved into the event for writing, and back for the complexity stage.
  fetched.diff = std::move(diff);
  CORVANE_RETURN_IF_ERROR(emit_stage(sender, fetched));
  // This must follow the send, which reads the event. Afterwards fetched.diff still holds a value,
  // but a moved-from one, so the event must not be sent again.
  diff = std::move(*fetched.diff);

  std::vector<ComplexityWarning> warnings;
  // With ast off, no building_ast event is written and the report gets an empty warning list. With
  // it on, the analysis takes the files out of diff, which is not read again.
  if (engines.ast) {
    CORVANE_RETURN_IF_ERROR(emit_stage(sender, stage("building_ast", "running")));
    // The stream's producer already runs on the work pool, so the analysis runs here.
    CORVANE_ASSIGN_OR_RETURN(warnings, feature::graph::complexity::analyze_diff_patches(
                                           file_patches(std::move(diff.files)), threshold));
    StageEvent built = stage("building_ast", "done");
    // Copied, not moved, because the report below needs the same warnings.
    built.complexity = warnings;
    CORVANE_RETURN_IF_ERROR(emit_stage(sender, built));
  }

  ReviewReport report;
  report.executive_summary = kSummary;
  // The markdown has to be composed before the next line moves the warnings away.
  report.raw_markdown = compose_markdown(report.executive_summary, warnings);
  report.complexity_warnings = std::move(warnings);
  StageEvent complete = stage("complete", "done");
  complete.report = std::move(report);
  return emit_stage(sender, complete);
}

std::string error_line(const AppError& error) {
  nlohmann::json line = {{"detail", error.display()}, {"stage", "complete"}, {"status", "error"}};
  // An indent of -1 keeps the JSON compact, and line breaks inside the detail are escaped, so the
  // result is a single line. The replace handler puts U+FFFD in place of invalid UTF-8, where the
  // default strict handler would throw while an error is being reported.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace feature::review::pipeline
