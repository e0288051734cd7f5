/*
 * Describes how probe results are written as keyed records and renders the same report as
 * markdown. Each record function maps struct members to camelCase keys, and the report's record
 * nests those of its results and summary. The markdown is built from a finished report plus the
 * target, because the catalog and notes come from the target while the outcome comes from the
 * report.
 */
#include "feature/api_target/probe_report.h"

#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/http_client/header_field.h"

namespace feature::api_target {

namespace codec = infra::codec;

const codec::Record<ProbeResult>& ProbeResult::record() {
  using R = ProbeResult;
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; the language makes that first construction safe across threads. The same holds for the
  // two records below.
  static const codec::Record<R> r{
      "ProbeResult",
      {
          codec::required("method", &R::method),
          codec::required("path", &R::path),
          codec::required("status", &R::status),
          codec::required("expected", &R::expected),
          codec::required("ok", &R::ok),
          codec::required("latencyMs", &R::latency_ms),
          codec::optional("error", &R::error, codec::Absent::write_null),
      }};
  return r;
}

const codec::Record<ProbeSummary>& ProbeSummary::record() {
  using S = ProbeSummary;
  static const codec::Record<S> r{"ProbeSummary",
                                  {
                                      codec::required("total", &S::total),
                                      codec::required("passed", &S::passed),
                                      codec::required("failed", &S::failed),
                                  }};
  return r;
}

const codec::Record<ProbeReport>& ProbeReport::record() {
  using P = ProbeReport;
  static const codec::Record<P> r{"ProbeReport",
                                  {
                                      codec::required("targetId", &P::target_id),
                                      codec::required("baseUrl", &P::base_url),
                                      codec::required("reachable", &P::reachable),
                                      codec::required("results", &P::results),
                                      codec::required("summary", &P::summary),
                                      codec::required("markdown", &P::markdown),
                                  }};
  return r;
}

// Collects the text line by line, an empty entry standing for a blank line, and joins it at the
// end. The report's counts and reachable flag must be set beforehand; its markdown member isn't
// read. A report with one pass in three gets "1/3 passed" on its reachability line.
std::string format_probe_markdown(const ApiTargetDefinition& target, const ProbeReport& report) {
  std::vector<std::string> lines;
  lines.push_back("# API Probe: " + report.target_id);
  lines.push_back("Base URL: " + report.base_url);
  lines.push_back(std::string("Reachable: ") + (report.reachable ? "true" : "false") +
                  " \u2014 " + std::to_string(report.summary.passed) + "/" +
                  std::to_string(report.summary.total) + " passed");
  // The client frames each request from its body, so the target's own framing was left out.
  std::string not_sent;
  // Only the names are listed, in the map's order, with a comma before each but the first; the
  // values stay out.
  for (const auto& [name, value] : target.headers) {
    if (!infra::http_client::is_framing_header(name)) continue;
    not_sent += (not_sent.empty() ? "" : ", ") + name;
  }
  if (!not_sent.empty()) lines.push_back("Not sent: " + not_sent + " (the client frames each request)");
  lines.emplace_back();
  // Trimming only decides whether the section appears; the notes themselves go in as written.
  if (target.structure_notes && !codec::trim(*target.structure_notes).empty()) {
    lines.push_back("## Structure");
    lines.push_back(*target.structure_notes);
    lines.emplace_back();
  }
  if (!target.endpoints.empty()) {
    lines.push_back("## Endpoint Catalog");
    lines.push_back("| Method | Path | Description | Notes |");
    lines.push_back("|--------|------|-------------|-------|");
    // Runs over the target's endpoints, not the results, so a probe narrowed to one path still
    // shows the whole catalog.
    for (const auto& e : target.endpoints) {
      lines.push_back("| " + e.method + " | " + e.path + " | " + e.description.value_or("") +
                      " | " + e.notes.value_or("") + " |");
    }
    lines.emplace_back();
  }
  // Stands outside any condition, so the heading and table head appear even when there are no
  // results.
  lines.push_back("## Probe Results");
  lines.push_back("| Method | Path | Status | Expected | OK | Latency |");
  lines.push_back("|--------|------|--------|----------|----|---------|");
  for (const auto& r : report.results) {
    // With no status the reason takes its place in the Status column, or the word "error" if none
    // was recorded. A wrong status keeps its number: 404 against 200 shows both, with "no" under
    // OK.
    const std::string status = r.status > 0 ? std::to_string(r.status) : r.error.value_or("error");
    lines.push_back("| " + r.method + " | " + r.path + " | " + status + " | " +
                    std::to_string(r.expected) + " | " + (r.ok ? "yes" : "no") + " | " +
                    std::to_string(r.latency_ms) + "ms |");
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The break goes before each line except the first, which is what keeps one from following the
    // last.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace feature::api_target
