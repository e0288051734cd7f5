#pragma once
// What a probe found: one result per endpoint called, the counts, and the same as markdown for
// a person or a later workflow step.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "feature/api_target/definition.h"
#include "infra/codec/record_fwd.h"

namespace feature::api_target {

struct ProbeResult {
  std::string method;  // as written in the target
  std::string path;
  std::uint16_t status = 0;  // 0: no response (or nothing sent)
  std::uint16_t expected = 0;
  bool ok = false;  // a response arrived and its status is `expected`
  std::uint64_t latency_ms = 0;
  std::optional<std::string> error;  // why no response arrived; written as null otherwise
  static const infra::codec::Record<ProbeResult>& record();
};

struct ProbeSummary {
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  static const infra::codec::Record<ProbeSummary>& record();
};

struct ProbeReport {
  std::string target_id;  // the id inside the target as the store returned it
  std::string base_url;   // trimmed, otherwise as written
  bool reachable = false;  // some result has a status above 0
  std::vector<ProbeResult> results;
  ProbeSummary summary;
  std::string markdown;
  static const infra::codec::Record<ProbeReport>& record();
};

// The report as markdown: heading, base URL, reachability line, a line naming the target's
// framing headers (Content-Length, Transfer-Encoding), which are never sent, when it has any,
// the structure notes when not blank, the catalog of all the target's endpoints, the results table. Lines joined by "\n",
// none after the last; cell texts go in unescaped.
std::string format_probe_markdown(const ApiTargetDefinition& target, const ProbeReport& report);

}  // namespace feature::api_target
