/*
 * Describes the JSON form of a developer plan in one record, built on first use and shared from
 * then on; all three keys are required.
 */
#include "feature/plan/plan.h"

#include "infra/codec/record.h"

namespace feature::plan {

const infra::codec::Record<DeveloperPlan>& DeveloperPlan::record() {
  namespace codec = infra::codec;
  static const codec::Record<DeveloperPlan> r{"DeveloperPlan", {
      codec::required("taskId", &DeveloperPlan::task_id),
      codec::required("content", &DeveloperPlan::content),
      codec::required("updatedAt", &DeveloperPlan::updated_at),
  }};
  return r;
}

}  // namespace feature::plan
