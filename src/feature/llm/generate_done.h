#pragma once
// GenerateDoneEvent: the last line of the generate stream. "done" is always true; on success it
// carries the manifest found in the reply (any JSON value, null included) or else the raw reply
// text; on failure the error's display text. Absent members are left out.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "infra/codec/record_fwd.h"
#include "infra/errors.h"

namespace feature::llm {

struct GenerateDoneEvent {
  bool done = true;
  std::optional<nlohmann::json> manifest;
  std::optional<std::string> raw;
  std::optional<std::string> error;

  static const infra::codec::Record<GenerateDoneEvent>& record();
  static GenerateDoneEvent failure(const infra::AppError& error);

  // Compact JSON in the order done, manifest, raw, error, and a line feed.
  std::string to_line() const;
};

}  // namespace feature::llm
