#pragma once
// The answer apiTarget.list and api.targets.list share: the target rows of the request's
// folders, sorted by name, under "targets".

#include "feature/api_target/requests.h"
#include "feature/api_target/store.h"
#include "rpc/commands/list_result.h"

namespace rpc::commands::api_target {

using TargetList = ListPage<feature::api_target::ApiTargetSummary, "targets">;

TargetList list_targets(const feature::api_target::ApiTargetStoreInput& folders);

}  // namespace rpc::commands::api_target
