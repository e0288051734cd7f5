#pragma once
// The outside MCP servers the user configures in files named mcp-servers.yaml: where they are
// looked for, how several files merge into one list, and the lookup of one server by id.
// Nothing is cached: every call reads the files anew, so an edit counts on the next call.
// The calls block on file reads; they belong on work threads.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "infra/fs/place.h"
#include "infra/result.h"

namespace infra::mcp {

// One entry under `servers`; its id is the mapping key. `transport` is any text here: it is
// examined only when connecting.
struct McpServerEntry {
  std::optional<std::string> description;
  std::string transport;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
  std::map<std::string, std::string> headers;
  static const codec::Record<McpServerEntry>& record();
};

// A whole mcp-servers.yaml; other top-level keys are ignored.
struct McpServersFile {
  std::map<std::string, McpServerEntry> servers;
  static const codec::Record<McpServersFile>& record();
};

// One configured server after reading. Its JSON form writes all seven keys (absent texts as
// null). It is never written back to a file.
struct McpServerDefinition {
  std::string id;
  std::optional<std::string> description;
  std::string transport;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
  std::map<std::string, std::string> headers;
  static const codec::Record<McpServerDefinition>& record();
};

inline constexpr char kConfigFileName[] = "mcp-servers.yaml";

// The candidate files, lowest precedence first: `.orvikflow/mcp-servers.yaml` under the
// workspace root (when one is given, used unchanged, so an empty root is the working folder;
// read only where it lies inside the root) and `mcp-servers.yaml` in the application's data
// folder (used as given, links followed). Nothing is checked on disk.
std::vector<fs::Place> resolve_config_paths(
    const std::optional<std::filesystem::path>& workspace_root);

// Every candidate that is a regular file, read and merged: a later file's entry replaces an
// earlier one of the same id whole. Sorted by id, byte by byte. The workspace's file when it
// leads out of the workspace is passed over with a warning ("mcp-servers: skip {path}: ..."),
// and a file removed or replaced by something else while it is looked up counts as not there;
// otherwise the first file that cannot be read fails the call with Internal "read {path}:
// {error}", the first that does not parse with InvalidParams "invalid mcp-servers.yaml {path}:
// {error}"; nothing partial comes back.
Result<std::vector<McpServerDefinition>> list_mcp_servers(
    const std::optional<std::filesystem::path>& workspace_root);

// The definition whose id equals `server_id` exactly, or none; errors of list_mcp_servers
// pass through.
Result<std::optional<McpServerDefinition>> get_mcp_server(
    const std::string& server_id, const std::optional<std::filesystem::path>& workspace_root);

}  // namespace infra::mcp
