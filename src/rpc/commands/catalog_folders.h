#pragma once
// The catalog folder groups of the params records (feature/catalog/request_folders.h, where the
// workflow stream's body takes the same keys): a params record derives from its catalog's group
// and lists the group's fields where those keys stand among its own, so it still reads by
// position; a publish or a delete lists write_folder_fields.

#include <initializer_list>
#include <vector>

#include "feature/agent/store.h"
#include "feature/catalog/request_folders.h"
#include "feature/tools/store.h"
#include "feature/workflow/definition/store.h"
#include "infra/codec/record.h"

namespace rpc::commands {

using AgentFolderParams = feature::catalog::RequestFolders<feature::agent::AgentFolderKeys>;
using WorkflowFolderParams = feature::catalog::RequestFolders<feature::workflow::definition::WorkflowFolderKeys>;
using ToolFolderParams = feature::catalog::RequestFolders<feature::tools::ToolFolderKeys>;

using feature::catalog::catalog_folder_fields;
using feature::catalog::write_folder_fields;

// The fields of `groups`, one group after the other.
template <class P>
std::vector<infra::codec::Field<P>> joined_fields(
    std::initializer_list<std::vector<infra::codec::Field<P>>> groups) {
  std::vector<infra::codec::Field<P>> fields;
  for (const auto& group : groups) fields.insert(fields.end(), group.begin(), group.end());
  return fields;
}

}  // namespace rpc::commands
