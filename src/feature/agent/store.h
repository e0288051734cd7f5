#pragma once
// The agent store: agent definitions as "<id>.agent.yaml" files across the shipped, named and
// workspace folders. Every call reads the folders anew; nothing is cached or locked.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/agent/definition.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace feature::agent {

namespace fs = std::filesystem;

// The folders of one request. A present empty path still counts.
struct AgentStoreParams {
  std::optional<fs::path> workspace_root;
  std::optional<fs::path> agents_dir;          // used as passed, not joined to the workspace
  std::optional<fs::path> bundled_agents_dir;  // what the extension ships
};

// The keys a request names those folders under (feature/catalog/request_folders.h).
struct AgentFolderKeys {
  static constexpr std::string_view dir = "agentsDir";
  static constexpr std::string_view bundled_dir = "bundledAgentsDir";
  using Store = AgentStoreParams;
};

// Existing lookup folders, lowest priority first: shipped, named, <workspace>/.orvikflow/agents.
std::vector<infra::fs::Place> resolve_dirs(const AgentStoreParams& params);

// Every .yaml/.yml file that reads as an agent, keyed by its content's id (higher folders win),
// sorted by name. Never fails: broken files and folders are logged at WARN and left out.
std::vector<AgentSummary> list_agents(const AgentStoreParams& params);

// "<id>.agent.yaml" of the highest folder holding it; none when no folder does.
infra::Result<std::optional<AgentDefinition>> get_agent(std::string_view id,
                                                        const AgentStoreParams& params);

// Writes the definition into the agents folder (absolute, else under the workspace root),
// creating it; returns the definition as given.
infra::Result<AgentDefinition> publish_agent(const AgentDefinition& agent,
                                             const fs::path& workspace_root,
                                             const fs::path& agents_dir);

// Removes "<id>.agent.yaml" from that same folder only; false when it held none.
infra::Result<bool> delete_agent(std::string_view id, const fs::path& workspace_root,
                                 const fs::path& agents_dir);

fs::path agent_file_path(const fs::path& folder, std::string_view id);

}  // namespace feature::agent
