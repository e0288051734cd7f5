#pragma once
// The changed files of a diff, as a code host's comparison gives them, and the read-only GitHub
// REST client that fetches them for a branch comparison or a pull request.

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "infra/codec/record.h"
#include "infra/http_client/http_client.h"
#include "infra/result.h"

namespace feature::review::gateway {

using infra::AppError;
using infra::Result;
namespace http_client = infra::http_client;

// One changed file; all three keys are required when read (also from the array form).
struct DiffFile {
  std::string path;
  std::string patch;   // the unified-diff hunks; empty when the host gave none
  std::string status;  // the host's change status, passed through unchanged

  bool operator==(const DiffFile&) const = default;
  static const infra::codec::Record<DiffFile>& record();
};

struct DiffResult {
  std::vector<DiffFile> files;
  std::uint32_t total_changes = 0;  // the number of files, not of changed lines

  static const infra::codec::Record<DiffResult>& record();
};

inline constexpr char kUserAgent[] = "corvane-orvik-sidecar";
inline constexpr char kPublicApiBase[] = "https://api.github.com";
inline constexpr std::chrono::seconds kRequestTimeout{30};
inline constexpr long kMaxRedirects = 10;

// Path text for inserted values: every byte but unreserved characters, sub-delims, ":" and "@"
// is percent-encoded, and a "." or ".." segment is encoded too, so that caller or fork text can
// neither cut the path, start a query nor climb to another endpoint.
std::string encode_segment(std::string_view value);
// A branch name keeps "/" between its segments; each segment is encoded as above.
std::string encode_branch(std::string_view branch);
// "/repos/{owner}/{name}": the repository is split at its first "/".
std::string repo_path(std::string_view repo);
std::string compare_path(std::string_view repo, std::string_view base, std::string_view head);
std::string pull_path(std::string_view repo, std::string_view number);

// A GitHub answer's body decoded as `T`; a body that does not decode fails with Internal
// "github parse failed: " and the decoder's message.
template <class T>
Result<T> decode_answer(std::string body) {
  Result<T> decoded = infra::codec::decode_json_owning<T>(std::move(body));
  if (!decoded.ok()) return AppError::internal("github parse failed: " + decoded.error().message());
  return decoded;
}

// A comparison answer's changed files, read for what the diff needs (other members are
// ignored); a missing "files" member is none.
Result<DiffResult> read_compare(std::string body);

// The two ends of a pull request's comparison. A fork's head is its "owner:branch" label.
struct PullRange {
  std::string base;
  std::string head;
};
// A pull request answer of the repository `repo` ("owner/name").
Result<PullRange> read_pull(std::string body, std::string_view repo);

class GitHubClient {
 public:
  // Reads GITHUB_API_BASE now (used unchanged when set), else the public API origin.
  static Result<GitHubClient> create();
  // For tests: a given base address and time-out.
  static Result<GitHubClient> create(std::string base, std::chrono::milliseconds timeout);

  static std::string auth_header(std::string_view token);
  const std::string& base() const { return base_; }

  // `cancel` ends the request under way (the caller has left).
  Result<DiffResult> fetch_compare(std::string_view token, std::string_view repo,
                                   std::string_view base, std::string_view head,
                                   std::stop_token cancel) const;
  Result<DiffResult> fetch_pr_diff(std::string_view token, std::string_view repo,
                                   std::string_view number, std::stop_token cancel) const;
  Result<DiffResult> fetch_branch_diff(std::string_view token, std::string_view repo,
                                       std::string_view branch, std::string_view base,
                                       std::stop_token cancel) const;

 private:
  GitHubClient(http_client::HttpClient http, std::string base)
      : http_(std::move(http)), base_(std::move(base)) {}
  Result<std::string> get_body(std::string_view token, const std::string& path,
                               std::stop_token cancel) const;

  http_client::HttpClient http_;
  std::string base_;
};

// "404 Not Found"; a code without a reason phrase shows as "599 <unknown status code>".
std::string github_status_text(int status);

}  // namespace feature::review::gateway
