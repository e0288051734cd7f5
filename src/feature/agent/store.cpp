/*
 * Serves every agent store call through one catalog instance that knows the file kind and how to
 * read, write and summarize an agent. Lookups pass up to three folders through folders(), while
 * publishing and deleting pass the workspace root and agents folder directly and are given no
 * bundled folder.
 */
#include "feature/agent/store.h"

#include "feature/catalog/folders.h"
#include "infra/codec/record.h"

namespace feature::agent {
namespace {

// Holds no folder, so one const instance can serve every request. Listing and lookup differ: an
// agent "a" stored in my.yaml is listed, but get_agent("a") looks for a.agent.yaml.
const catalog::Catalog<AgentDefinition, AgentSummary>& agents() {
  static const catalog::Catalog<AgentDefinition, AgentSummary> catalog({
      .kind = {"agents", "agent", ".agent.yaml"},
      .candidate = catalog::has_yaml_extension,
      .decode = infra::codec::decode_yaml<AgentDefinition>,
      .encode = infra::codec::encode_yaml<AgentDefinition>,
      .summarize = [](const AgentDefinition& a) { return AgentSummary{a.id, a.name, a.model}; },
  });
  return catalog;
}

// Filled by position from three values of one type, so the order here must match the members of
// CatalogFolders.
catalog::CatalogFolders folders(const AgentStoreParams& params) {
  return {params.workspace_root, params.agents_dir, params.bundled_agents_dir};
}

}  // namespace

std::vector<infra::fs::Place> resolve_dirs(const AgentStoreParams& params) {
  return agents().dirs(folders(params));
}

std::vector<AgentSummary> list_agents(const AgentStoreParams& params) {
  return agents().list(folders(params));
}

// An unknown id is a success holding an empty optional, so callers must check both layers before
// using the definition.
infra::Result<std::optional<AgentDefinition>> get_agent(std::string_view id,
                                                        const AgentStoreParams& params) {
  return agents().get(id, folders(params));
}

infra::Result<AgentDefinition> publish_agent(const AgentDefinition& agent,
                                             const fs::path& workspace_root,
                                             const fs::path& agents_dir) {
  return agents().publish(agent, workspace_root, agents_dir);
}

infra::Result<bool> delete_agent(std::string_view id, const fs::path& workspace_root,
                                 const fs::path& agents_dir) {
  return agents().remove(id, workspace_root, agents_dir);
}

fs::path agent_file_path(const fs::path& folder, std::string_view id) {
  return agents().file_path(folder, id);
}

}  // namespace feature::agent
