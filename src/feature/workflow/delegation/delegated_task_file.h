#pragma once
// Where a delegated task shows outside the table: its task file mcp-task.json in the run
// folder (written at each registration that names a runs folder, never read by the system),
// the URI an MCP peer reads it under, and the folder compare a completion's runs folder meets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "feature/workflow/delegation/delegated_task.h"
#include "infra/result.h"

namespace feature::workflow::delegation {

// The folder as the table compares it: canonical where it exists, else absolute and normal.
std::filesystem::path comparable_folder(const std::filesystem::path& folder);

// <runs_dir>/<runId>/mcp-task.json. Checks nothing.
std::filesystem::path mcp_task_path(const std::filesystem::path& runs_dir, std::string_view run_id);

// Checks the run id (kind "run"), creates the run folder and writes the task as pretty JSON.
// Internal "mkdir {folder}: {error}" or "write {path}: {error}".
infra::Status write_mcp_task(const std::filesystem::path& runs_dir, const McpDelegatedTask& task);

// Where the MCP server offers a delegated step's context, as its resource listing publishes it.
inline constexpr std::string_view kContextUriTemplate = "orvik://runs/{runId}/steps/{index}/context";

// kContextUriTemplate for that run and step.
std::string context_uri(std::string_view run_id, std::uint64_t step_index);

}  // namespace feature::workflow::delegation
