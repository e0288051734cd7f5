#pragma once
// The prompt trace that a step leaves in the action log, and the reader that gathers a whole run
// folder into one record for the host.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "infra/codec/json_text.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature::workflow::runs {

// Prompts, MCP responses and output previews are cut to this many bytes plus an ellipsis.
inline constexpr std::size_t kTraceLimitBytes = 8192;

// What a step sent to its model or MCP tool. Borrows its texts for one call.
struct StepTrace {
  // The MCP-backed step's call; absent for agent steps.
  struct Mcp {
    std::string_view server_id;
    std::string_view tool_name;
    std::string_view response;
  };

  std::string_view backend;  // "ollama" or "mcp"
  std::string_view model;
  std::string_view system_prompt;
  std::string_view user_prompt;
  std::optional<Mcp> mcp;
  bool use_cloud = false;
};

// The text itself when it is at most kTraceLimitBytes long; else its longest beginning within
// the limit that ends on a character boundary, followed by "…".
std::string truncate_trace(std::string_view text);

// Appends the "step_prompt" entry whose detail is the trace as a compact JSON object. Nothing
// without a runs folder.
infra::Status log_step_trace(const std::optional<std::filesystem::path>& runs_dir,
                             std::string_view run_id, std::uint64_t step_index,
                             std::string_view node_id, const StepTrace& trace);

// One file of a run's outputs folder: its path in the run folder and its beginning.
struct TraceOutput {
  std::string path;
  std::string preview;
  static const infra::codec::Record<TraceOutput>& record();
};

// A run folder read back: the manifest and the action lines as they were written (free JSON;
// the lines as one array's text), and the outputs' previews.
struct RunTrace {
  std::string run_id;
  nlohmann::json manifest;
  infra::codec::JsonText actions{"[]"};
  std::vector<TraceOutput> outputs;
  static const infra::codec::Record<RunTrace>& record();
};

// What the trace reads of a run's outputs: the first files in name order, at most this many
// and this much of their previews in all.
inline constexpr std::size_t kTraceOutputs = 10000;
inline constexpr std::size_t kTraceOutputBytes = 8 * 1024 * 1024;

// {"actions", "manifest", "outputs", "runId"} of a run folder. Missing or unreadable parts read
// as empty (the manifest as null); a complete action line that is not JSON fails the call. A
// last line without its line feed (the process was killed while appending) is left out when it
// does not read. No link in the run folder is followed: a run folder that is a link is not
// found ("run folder not found: {id}"), and a link in it reads as missing. Writes nothing.
// What it holds stays within a few times what it reads: a manifest whose values would cost
// more than three times its size once read (and a mebibyte), or an action line more than four
// times its own (and 64 KiB), reads as a part too large, as does a file past kReadLimitBytes:
// empty, "run file too large to read" logged. The action lines are kept as their text, and
// outputs past kTraceOutputs or kTraceOutputBytes are left out ("run outputs left out" logged).
infra::Result<RunTrace> read_run_trace(const std::filesystem::path& runs_dir,
                                       std::string_view run_id);

}  // namespace feature::workflow::runs
