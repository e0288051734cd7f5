#pragma once
// The folder keys of a request that reads one catalog, declared once: "workspaceRoot", the
// catalog's own folder ("agentsDir", "workflowsDir", "toolsDir") and the shipped one
// ("bundledAgentsDir", ...), each optional and a path (a NUL refused with the key's message),
// decoded into the store's folders. A params record derives from its catalog's group and lists
// the group's fields where those keys stand among its own, so it still reads by position.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/agent/store.h"
#include "feature/tools/store.h"
#include "feature/workflow/store.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"

namespace rpc::commands {

struct AgentFolderKeys {
  static constexpr std::string_view dir = "agentsDir";
  static constexpr std::string_view bundled_dir = "bundledAgentsDir";
  using Store = feature::agent::AgentStoreParams;
};

struct WorkflowFolderKeys {
  static constexpr std::string_view dir = "workflowsDir";
  static constexpr std::string_view bundled_dir = "bundledWorkflowsDir";
  using Store = feature::workflow::WorkflowStoreParams;
};

struct ToolFolderKeys {
  static constexpr std::string_view dir = "toolsDir";
  static constexpr std::string_view bundled_dir = "bundledToolsDir";
  using Store = feature::tools::ToolStoreParams;
};

template <class Keys>
struct CatalogFolderParams {
  using FolderKeys = Keys;

  std::optional<std::string> workspace_root;
  std::optional<std::string> dir;
  std::optional<std::string> bundled_dir;

  // The store's folders: present texts become paths, absent ones stay absent; nothing is looked
  // at on disk here.
  typename Keys::Store store_params() const {
    return {infra::codec::decode_path(workspace_root), infra::codec::decode_path(dir),
            infra::codec::decode_path(bundled_dir)};
  }
};

using AgentFolderParams = CatalogFolderParams<AgentFolderKeys>;
using WorkflowFolderParams = CatalogFolderParams<WorkflowFolderKeys>;
using ToolFolderParams = CatalogFolderParams<ToolFolderKeys>;

// The group's three fields as fields of P, which derives from its group: workspaceRoot, the
// catalog's folder, the shipped folder.
template <class P>
std::vector<infra::codec::Field<P>> catalog_folder_fields() {
  namespace codec = infra::codec;
  using Group = CatalogFolderParams<typename P::FolderKeys>;
  using Member = std::optional<std::string> P::*;
  return {
      codec::path_field(codec::optional("workspaceRoot", Member(&Group::workspace_root))),
      codec::path_field(codec::optional(std::string(Group::FolderKeys::dir), Member(&Group::dir))),
      codec::path_field(
          codec::optional(std::string(Group::FolderKeys::bundled_dir), Member(&Group::bundled_dir))),
  };
}

// The fields of `groups`, one group after the other.
template <class P>
std::vector<infra::codec::Field<P>> joined_fields(
    std::initializer_list<std::vector<infra::codec::Field<P>>> groups) {
  std::vector<infra::codec::Field<P>> fields;
  for (const auto& group : groups) fields.insert(fields.end(), group.begin(), group.end());
  return fields;
}

}  // namespace rpc::commands
