#pragma once
// DoneEvent: the last line of the generate stream. "done" is always true; on success it carries
// the manifest found in the reply (any JSON value, null included) or else the raw reply text;
// on failure the error's display text.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "infra/errors.h"

namespace infra::stream {

struct DoneEvent {
  std::optional<nlohmann::json> manifest;
  std::optional<std::string> raw;
  std::optional<std::string> error;

  static DoneEvent failure(const AppError& error) { return {std::nullopt, std::nullopt, error.display()}; }

  // "done", then each present member in the order manifest, raw, error; a line feed ends it.
  std::string to_line() const;
};

}  // namespace infra::stream
