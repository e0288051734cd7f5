#pragma once
// The params workflow.list reads, which workflow.get reads beside its id: the workflow folders
// and a page's limit and cursor.

#include <cstdint>
#include <optional>
#include <string>

#include "infra/codec/record_fwd.h"
#include "rpc/commands/catalog_folders.h"

namespace rpc::commands::workflow {

struct WorkflowListParams : WorkflowFolderParams {
  std::optional<std::uint64_t> limit;
  std::optional<std::string> cursor;
  static const infra::codec::Record<WorkflowListParams>& record();
};

}  // namespace rpc::commands::workflow
