#pragma once
// API targets: one HTTP API that the probe can call (its base URL, default headers, endpoints
// with the status each should answer), the row the list commands return, and the older single
// file that held several targets under snake-case keys. Declared once with the shared codec.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record_fwd.h"

namespace feature::api_target {

// 200: what an endpoint without `expectStatus` expects.
std::uint16_t default_expect_status();

struct ApiEndpointDefinition {
  std::string method;  // as written; the probe trims and upper-cases it
  std::string path;    // joined to the base URL; what the probe's path filter compares
  std::uint16_t expect_status = default_expect_status();
  std::optional<std::string> body;  // sent as written, with a JSON content type
  std::optional<std::string> description;
  std::optional<std::string> notes;
  static const infra::codec::Record<ApiEndpointDefinition>& record();
  bool operator==(const ApiEndpointDefinition&) const = default;
};

// Every key is written, absent texts as null.
struct ApiTargetDefinition {
  std::string id;
  std::string name;
  std::string base_url;
  std::optional<std::string> description;
  std::optional<std::string> structure_notes;
  std::map<std::string, std::string> headers;  // default headers of every probe request
  bool allow_remote = false;                   // the base URL may leave the loopback names
  std::vector<ApiEndpointDefinition> endpoints;
  static const infra::codec::Record<ApiTargetDefinition>& record();
  bool operator==(const ApiTargetDefinition&) const = default;
};

// One row of the list commands: written only.
struct ApiTargetSummary {
  std::string id;
  std::string name;
  std::string base_url;
  std::uint64_t endpoint_count = 0;
  bool read_only = false;
  static const infra::codec::Record<ApiTargetSummary>& record();
};

// One target of the legacy file: its id and name are its key there.
struct LegacyApiTargetEntry {
  std::string base_url;
  std::optional<std::string> description;
  std::map<std::string, std::string> headers;
  bool allow_remote = false;
  std::vector<ApiEndpointDefinition> endpoints;  // camelCase keys, as in target files
  static const infra::codec::Record<LegacyApiTargetEntry>& record();
};

struct LegacyApiTargetsFile {
  std::map<std::string, LegacyApiTargetEntry> targets;  // a key given twice: the later wins
  static const infra::codec::Record<LegacyApiTargetsFile>& record();
};

ApiTargetDefinition from_legacy(const std::string& id, LegacyApiTargetEntry entry);

}  // namespace feature::api_target
