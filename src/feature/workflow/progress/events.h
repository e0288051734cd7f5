#pragma once
// The stage and done lines of the workflow stream. Both records are written only: each event
// becomes one compact JSON object, keys in declaration order, absent fields left out, and one
// line feed, sent on the stream's channel as one chunk.

#include <cstdint>
#include <optional>
#include <string>

#include "feature/workflow/progress/stage.h"
#include "feature/workflow/status.h"
#include "infra/call_context.h"
#include "infra/codec/record_fwd.h"
#include "infra/result.h"
#include "infra/stream/channel.h"

namespace feature::workflow::progress {

// Progress of a run.
struct StageEvent {
  Stage stage = Stage::RunStart;
  std::optional<std::string> run_id;
  std::optional<std::string> workflow_id;
  std::optional<std::uint64_t> step_index;
  std::optional<std::string> node_id;
  // The agent's display name; for a tool step the tool's name.
  std::optional<std::string> agent_name;
  std::optional<std::string> output;
  std::optional<std::string> detail;

  bool operator==(const StageEvent&) const = default;
  static const infra::codec::Record<StageEvent>& record();
};

// The last line of a run that completes, fails, is cancelled or parks.
struct RunDoneEvent {
  bool done = true;
  std::optional<std::string> run_id;
  RunEnd status = RunEnd::Completed;
  std::optional<std::string> error;

  bool operator==(const RunDoneEvent&) const = default;
  static const infra::codec::Record<RunDoneEvent>& record();
};

// The event's stream line: compact JSON text followed by one line feed (the only one in the
// line: line feeds inside texts are escaped).
std::string stage_line(const StageEvent& event);
// stage_line of `event` with `output` as its output, which is written into the line straight
// from where it stands (a step's long output is not copied into the event first).
std::string stage_line(const StageEvent& event, std::string_view output);
std::string run_done_line(const RunDoneEvent& event);

// The done event that ends a run: done true, the run id, the status and the optional error.
RunDoneEvent make_run_done_event(std::string run_id, RunEnd status,
                                 std::optional<std::string> error);

// Send the event's line as one chunk, waiting while the channel is full (the done line, a
// stream's last, never waits: it goes past the capacity). Internal "channel closed" once the
// host has gone; nothing is logged and nothing retried.
infra::Status emit_stage(const infra::stream::ChunkSender& channel, StageEvent event);
infra::Status emit_done(const infra::stream::ChunkSender& channel, std::string run_id,
                        RunEnd status, std::optional<std::string> error);
// The same on a stream producer's call: fails with "channel closed" once the call is over.
infra::Status emit_stage(const infra::CallContext& call, StageEvent event);
infra::Status emit_done(const infra::CallContext& call, std::string run_id, RunEnd status,
                        std::optional<std::string> error);

}  // namespace feature::workflow::progress
