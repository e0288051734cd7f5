#pragma once
// The changed files of a diff, as a code host's comparison gives them.

#include <string>

#include "infra/codec/record.h"

namespace infra::gateway::client {

// One changed file; all three keys are required when read (also from the array form).
struct DiffFile {
  std::string path;
  std::string patch;   // the unified-diff hunks; empty when the host gave none
  std::string status;  // the host's change status, passed through unchanged

  bool operator==(const DiffFile&) const = default;
  static const infra::codec::Record<DiffFile>& record();
};

}  // namespace infra::gateway::client
