#pragma once
// The tool store: read-only tool definitions in "*.tool.yaml" / "*.tool.yml" files across the
// shipped, named and workspace folders. Every call reads the folders anew.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "feature/tools/definition.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace feature::tools {

namespace fs = std::filesystem;

// The folders of one request. A present empty path still counts.
struct ToolStoreParams {
  std::optional<fs::path> workspace_root;
  std::optional<fs::path> tools_dir;          // used as passed, not joined to the workspace
  std::optional<fs::path> bundled_tools_dir;  // what the extension ships
};

// The keys a request names those folders under (feature/catalog/request_folders.h).
struct ToolFolderKeys {
  static constexpr std::string_view dir = "toolsDir";
  static constexpr std::string_view bundled_dir = "bundledToolsDir";
  using Store = ToolStoreParams;
};

// Existing lookup folders, lowest priority first: shipped, named, <workspace>/.orvikflow/tools.
std::vector<infra::fs::Place> resolve_dirs(const ToolStoreParams& params);

// Every tool file that reads, keyed by its content's id (higher folders win), sorted by name.
// Never fails: broken files and folders are logged at WARN and left out.
std::vector<ToolSummary> list_tools(const ToolStoreParams& params);

// Highest folder first: "<id>.tool.yaml", else "<id>.tool.yml", else the first file of the
// folder (in file-name order, any name) whose content carries the id. A file the lookup reaches
// that does not read is an error, not a reason to look further.
infra::Result<std::optional<ToolDefinition>> get_tool(std::string_view id,
                                                      const ToolStoreParams& params);

}  // namespace feature::tools
