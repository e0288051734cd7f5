/*
 * Fetches the files changed between two points of a GitHub repository and reduces the answers to
 * paths, patches and statuses. fetch_branch_diff goes straight to fetch_compare, while
 * fetch_pr_diff first reads the pull request to learn its base and head and then takes the same
 * way. Their requests go through get_body, which sets the headers, limits the body and turns
 * transport and status failures into errors. read_pull and read_compare decode the text apart from
 * the network, and the token is masked in the errors of both stages.
 */
#include "feature/review/gateway.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include "infra/bound.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/status_text.h"
#include "infra/secret_mask.h"

namespace feature::review::gateway {
namespace codec = infra::codec;

namespace {

// A compare or pull request answer lists at most 300 changed files with their patches.
constexpr std::size_t kAnswerBodyBytes = 64 * infra::kMiB;

// GitHub's answers, read for what the diff needs; other members are ignored.
struct RepoRef {
  std::string full_name;
  static const codec::Record<RepoRef>& record() {
    static const codec::Record<RepoRef> r{"RepoRef", {codec::required("full_name", &RepoRef::full_name)}};
    return r;
  }
};

struct PrHead {
  std::string ref;
  std::optional<std::string> label;
  // Kept free so that a null repository (a deleted fork) differs from an absent member
  // (which stays discarded).
  codec::json repo = codec::json(codec::json::value_t::discarded);
  static const codec::Record<PrHead>& record() {
    static const codec::Record<PrHead> r{"PrHead", {
        codec::required("ref", &PrHead::ref),
        codec::optional("label", &PrHead::label),
        codec::defaulted("repo", &PrHead::repo),
    }};
    return r;
  }
};

struct PrBase {
  std::string ref;
  // When the answer lacks it, pr_head falls back to the repository name the caller gave. When it
  // is present, its full_name is required, unlike that of the head repository, which is looked up
  // leniently.
  std::optional<RepoRef> repo;
  static const codec::Record<PrBase>& record() {
    static const codec::Record<PrBase> r{"PrBase", {
        codec::required("ref", &PrBase::ref),
        codec::optional("repo", &PrBase::repo),
    }};
    return r;
  }
};

struct PullRequest {
  PrHead head;
  PrBase base;
  static const codec::Record<PullRequest>& record() {
    static const codec::Record<PullRequest> r{"PullRequest", {
        codec::required("head", &PullRequest::head),
        codec::required("base", &PullRequest::base),
    }};
    return r;
  }
};

struct CompareFile {
  std::string filename;
  std::string status;
  // GitHub leaves the patch out for some files, binary ones among them; read_compare turns that
  // into an empty string, so the file is still listed.
  std::optional<std::string> patch;
  static const codec::Record<CompareFile>& record() {
    static const codec::Record<CompareFile> r{"CompareFile", {
        codec::required("filename", &CompareFile::filename),
        codec::required("status", &CompareFile::status),
        codec::optional("patch", &CompareFile::patch),
    }};
    return r;
  }
};

struct Compare {
  // An answer without this list is read as no changed files, not as an error.
  std::optional<std::vector<CompareFile>> files;
  static const codec::Record<Compare>& record() {
    static const codec::Record<Compare> r{"Compare", {codec::optional("files", &Compare::files)}};
    return r;
  }
};

// Accepts the characters RFC 3986 lets stand unescaped inside one path segment. The slash,
// question mark, hash, percent sign and bytes from 0x80 up reach the default and are escaped by
// encode_segment. Letters are tested by range, so the locale has no influence.
bool is_unreserved_or_allowed(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                                   // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*':    // sub-delims
    case '+': case ',': case ';': case '=':
    case ':': case '@':
      return true;
    default:
      return false;
  }
}

// The head of a pull request's comparison: a fork's branch is named "owner:branch", since the
// same branch name inside the base repository is another branch or none.
std::string pr_head(const PullRequest& pr, std::string_view repo) {
  const codec::json& head_repo = pr.head.repo;
  // Without a label there is no owner-qualified name to return, and without the repo member
  // nothing shows that the head is in a fork, so the plain branch name is used.
  if (!pr.head.label || head_repo.is_discarded()) return pr.head.ref;
  // The fork is gone and its name cannot be compared, but the label still carries the owner.
  if (head_repo.is_null()) return *pr.head.label;
  // The comparison below is exact, so the name GitHub reports is preferred to the caller's, whose
  // letter case may differ. With base "team/app", a head in "fork/app" labelled "fork:fix" gives
  // "fork:fix", while a head in "team/app" gives "fix".
  const std::string base_name = pr.base.repo ? pr.base.repo->full_name : std::string(repo);
  // In nlohmann::json, find returns end() for a value that is not an object, so it may run before
  // the is_object test.
  auto name = head_repo.find("full_name");
  if (head_repo.is_object() && name != head_repo.end() && name->is_string() &&
      name->get<std::string>() != base_name) {
    return *pr.head.label;
  }
  return pr.head.ref;
}

// The token in every form an answer can quote it (a body echoing the Authorization header, a
// decoder's message quoting a value): no message of the client shows it.
infra::SecretMask token_mask(std::string_view token) {
  infra::SecretMask mask;
  mask.add_header("Authorization", GitHubClient::auth_header(token));
  return mask;
}

// Passes a success through unchanged and rewrites only an error.
template <class T>
Result<T> masked(const infra::SecretMask& mask, Result<T> outcome) {
  if (outcome.ok()) return outcome;
  return mask.apply(outcome.error());
}

}  // namespace

const codec::Record<DiffFile>& DiffFile::record() {
  static const codec::Record<DiffFile> r{"DiffFile", {
      codec::required("path", &DiffFile::path),
      codec::required("patch", &DiffFile::patch),
      codec::required("status", &DiffFile::status),
  }};
  return r;
}

const codec::Record<DiffResult>& DiffResult::record() {
  static const codec::Record<DiffResult> r{"DiffResult", {
      codec::required("files", &DiffResult::files),
      codec::required("totalChanges", &DiffResult::total_changes),
  }};
  return r;
}

std::string encode_segment(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // A segment that is exactly "." or ".." would stand in the path as a directory step, so its dots
  // become "%2E". Dots in longer values such as "v1.2" stay.
  const bool dots = value == "." || value == "..";
  // Unsigned bytes keep c >> 4 between 0 and 15; a negative char would index outside kHex. The
  // hash sign, 0x23, becomes "%23", and a multi-byte UTF-8 character gets one escape per byte.
  for (unsigned char c : value) {
    if (is_unreserved_or_allowed(c) && !(dots && c == '.')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string encode_branch(std::string_view branch) {
  std::string out;
  while (true) {
    const std::size_t slash = branch.find('/');
    // With no slash left, slash is npos and substr takes the whole rest. Slashes stay as
    // separators and only the pieces between them are encoded: "feature/a#b" gives
    // "feature/a%23b".
    out += encode_segment(branch.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    branch.remove_prefix(slash + 1);
  }
}

std::string repo_path(std::string_view repo) {
  // Splits at the first slash only. A later one belongs to the second segment and is escaped, so
  // "a/b/c" gives "/repos/a/b%2Fc" and adds no path level.
  const std::size_t slash = repo.find('/');
  std::string out = "/repos/" + encode_segment(repo.substr(0, slash));
  if (slash != std::string_view::npos) out += "/" + encode_segment(repo.substr(slash + 1));
  return out;
}

std::string compare_path(std::string_view repo, std::string_view base, std::string_view head) {
  // Three dots make GitHub compare the head with the merge base of the two, as a pull request page
  // does. The colon in a fork's "owner:branch" passes encode_segment unescaped.
  return repo_path(repo) + "/compare/" + encode_branch(base) + "..." + encode_branch(head);
}

std::string pull_path(std::string_view repo, std::string_view number) {
  // The number is text from the caller, so it is encoded like a name: a slash or question mark in
  // it stays within this segment.
  return repo_path(repo) + "/pulls/" + encode_segment(number);
}

std::string github_status_text(int status) {
  std::string_view phrase = http_client::reason_phrase(status);
  return std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

Result<GitHubClient> GitHubClient::create() {
  const char* env = std::getenv("GITHUB_API_BASE");
  // A value that is not valid UTF-8 is passed over without an error, and the public address is
  // used instead.
  std::string base = env != nullptr && codec::is_valid_utf8(env) ? std::string(env) : kPublicApiBase;
  return create(std::move(base), kRequestTimeout);
}

Result<GitHubClient> GitHubClient::create(std::string base, std::chrono::milliseconds timeout) {
  http_client::ClientOptions options;
  options.total_timeout = timeout;
  options.max_redirects = kMaxRedirects;
  // Asks for the path to go out as built here; encode_segment has already dealt with dot segments.
  options.path_as_is = true;
  Result<http_client::HttpClient> http = http_client::HttpClient::create(options);
  if (!http.ok()) return AppError::internal("github client: " + http.error().message());
  return GitHubClient(std::move(http).value(), std::move(base));
}

std::string GitHubClient::auth_header(std::string_view token) {
  return "Bearer " + std::string(token);
}

Result<std::string> GitHubClient::get_body(std::string_view token, const std::string& path,
                                           std::stop_token cancel) const {
  // Made before the request, so that transport errors, quoted error bodies and read errors below
  // all go through the same mask.
  const infra::SecretMask mask = token_mask(token);
  http_client::HttpRequest request = http_client::HttpRequest::get(base_ + path);
  request.headers = {{"User-Agent", kUserAgent},
                     {"Authorization", auth_header(token)},
                     {"Accept", "application/vnd.github+json"}};
  Result<http_client::HttpResponse> sent = http_.send(std::move(request), std::move(cancel));
  if (!sent.ok()) return AppError::internal("github request failed: " + mask.apply(sent.error().message()));
  http_client::HttpResponse response = std::move(sent).value();
  if (!response.is_success()) {
    // The mask is handed to the reader because the quoted body is limited in length: masking after
    // the cut could miss a token split at the limit.
    return AppError::internal("github " + github_status_text(response.status()) + ": " +
                              response.read_text_or_empty(http_client::kQuotedBodyBytes, mask));
  }
  Result<std::string> body = response.read_all(kAnswerBodyBytes);
  if (!body.ok()) return AppError::internal("github request failed: " + mask.apply(body.error().message()));
  return body;
}

Result<DiffResult> read_compare(std::string body) {
  CORVANE_ASSIGN_OR_RETURN(Compare compare, decode_answer<Compare>(std::move(body)));
  DiffResult result;
  if (compare.files) {
    result.files.reserve(compare.files->size());
    // A mutable reference, so the strings are moved out of the decoded answer instead of copied;
    // patches can make up most of a body of up to 64 MiB.
    for (CompareFile& f : *compare.files) {
      result.files.push_back({std::move(f.filename), f.patch ? std::move(*f.patch) : std::string(),
                              std::move(f.status)});
    }
  }
  // Counts files, not changed lines: three files with hundreds of edits give 3.
  result.total_changes = static_cast<std::uint32_t>(result.files.size());
  return result;
}

Result<PullRange> read_pull(std::string body, std::string_view repo) {
  CORVANE_ASSIGN_OR_RETURN(PullRequest pr, decode_answer<PullRequest>(std::move(body)));
  return PullRange{pr.base.ref, pr_head(pr, repo)};
}

Result<DiffResult> GitHubClient::fetch_compare(std::string_view token, std::string_view repo,
                                               std::string_view base,
                                               std::string_view head,
                                               std::stop_token cancel) const {
  CORVANE_ASSIGN_OR_RETURN(std::string body,
                           get_body(token, compare_path(repo, base, head), std::move(cancel)));
  // Errors from get_body return above already masked; this covers those of the decoding.
  return masked(token_mask(token), read_compare(std::move(body)));
}

Result<DiffResult> GitHubClient::fetch_pr_diff(std::string_view token, std::string_view repo,
                                               std::string_view number,
                                               std::stop_token cancel) const {
  // cancel is copied here because the second request needs it too; only the last use moves it.
  CORVANE_ASSIGN_OR_RETURN(std::string body, get_body(token, pull_path(repo, number), cancel));
  // A pull request answer that cannot be decoded ends the call here, before the comparison is
  // requested.
  CORVANE_ASSIGN_OR_RETURN(PullRange range, masked(token_mask(token), read_pull(std::move(body), repo)));
  return fetch_compare(token, repo, range.base, range.head, std::move(cancel));
}

Result<DiffResult> GitHubClient::fetch_branch_diff(std::string_view token, std::string_view repo,
                                                   std::string_view branch,
                                                   std::string_view base,
                                                   std::stop_token cancel) const {
  // The order changes here: this method takes the branch first, the comparison takes the base
  // first. Both are string views, so the compiler would not notice a swap, which would ask for the
  // comparison in the opposite direction.
  return fetch_compare(token, repo, base, branch, std::move(cancel));
}

}  // namespace feature::review::gateway
