#pragma once
// The code review: fetches the diff of a branch comparison or pull request from GitHub, scores
// the functions the diff adds, composes a Markdown report and writes each step as one line of
// the review stream. No model is called and nothing is stored; the review proper happens in
// the host.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "feature/graph/complexity.h"
#include "feature/review/gateway.h"
#include "infra/call_context.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::review::pipeline {

inline constexpr std::size_t kReviewStreamCapacity = 32;
inline constexpr std::uint32_t kDefaultComplexityThreshold = 10;
inline constexpr char kSummary[] =
    "Diff fetched successfully. Review is processed client-side by the extension.";

struct ReviewTarget {
  std::string type;      // "branch" or "pr"
  std::string ref_name;  // a branch, or the pull request's number; also read as "reference"
  std::optional<std::string> base_ref;

  static const infra::codec::Record<ReviewTarget>& record();
};

struct EnabledEngines {
  bool ast = true;
  bool llm = true;  // read, acted on by nothing

  static const infra::codec::Record<EnabledEngines>& record();
};

struct ReviewStreamRequest {
  std::optional<std::string> gateway_token;
  std::string project_id;
  std::string repo_id;
  ReviewTarget target;
  std::optional<EnabledEngines> enabled_engines;  // absent: ast on, llm off
  std::optional<std::uint32_t> complexity_threshold;

  static const infra::codec::Record<ReviewStreamRequest>& record();
};

using feature::graph::complexity::ComplexityWarning;
using feature::review::gateway::DiffResult;

struct LineFinding {
  std::string file;
  std::uint32_t line = 0;
  std::string severity;
  std::string category;
  std::string message;
  std::optional<std::string> suggestion;

  static const infra::codec::Record<LineFinding>& record();
};

struct ReviewReport {
  std::string executive_summary;
  std::vector<ComplexityWarning> complexity_warnings;
  std::vector<LineFinding> findings;
  std::string raw_markdown;

  static const infra::codec::Record<ReviewReport>& record();
};

// One line of the review stream; absent members are left out.
struct StageEvent {
  std::string stage;
  std::string status;
  std::optional<std::string> detail;
  std::optional<DiffResult> diff;
  std::optional<std::vector<ComplexityWarning>> complexity;
  std::optional<ReviewReport> report;

  static const infra::codec::Record<StageEvent>& record();
};

// The diff's files as the complexity analysis reads them, taken over from `files`.
std::vector<feature::graph::complexity::FilePatch> file_patches(
    std::vector<feature::review::gateway::DiffFile> files);

// The report's markdown: the summary, the complexity warnings as a table, and a code review
// section without line findings (the pipeline makes none).
std::string compose_markdown(const std::string& summary,
                             const std::vector<ComplexityWarning>& warnings);

// The token of a review: the request's when not empty, else GITHUB_TOKEN when not blank.
infra::Result<std::string> review_token(const ReviewStreamRequest& request);

// `cancel` ends the GitHub request under way.
infra::Result<DiffResult> fetch_diff(const feature::review::gateway::GitHubClient& client,
                                     const ReviewStreamRequest& request, std::stop_token cancel);

// Writes every event of a successful review; the first failure ends it with that error.
infra::Status stream_review_execute(ReviewStreamRequest request,
                                    const infra::CallContext& call);

// The final error line of a failed review: {"detail","stage":"complete","status":"error"}.
std::string error_line(const infra::AppError& error);

}  // namespace feature::review::pipeline
