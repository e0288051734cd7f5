#pragma once
// Developer plans and manifests: one free text per task id, the latest written.

#include <string>

#include "infra/codec/record_fwd.h"

namespace feature::plan {

// Its JSON form has the keys "taskId", "content", "updatedAt".
struct DeveloperPlan {
  std::string task_id;
  std::string content;
  std::string updated_at;  // RFC 3339 UTC, the time of publishing

  bool operator==(const DeveloperPlan&) const = default;
  static const infra::codec::Record<DeveloperPlan>& record();
};

// Same shape as a plan, in a table of its own; it has no JSON form.
struct Manifest {
  std::string task_id;
  std::string content;
  std::string updated_at;

  bool operator==(const Manifest&) const = default;
};

}  // namespace feature::plan
