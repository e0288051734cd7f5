/*
 * Turns progress and end-of-run events into single lines of JSON and sends them to the stream. The
 * record tables fix each event's keys, the line functions encode through them, and the emit
 * functions pass the line to a channel or a call. The status of the send is returned to the caller
 * unchanged.
 */
#include "feature/workflow/progress/events.h"

#include "infra/codec/record_text.h"
#include "infra/stream/ndjson.h"

namespace feature::workflow::progress {

namespace codec = infra::codec;

const codec::Record<StageEvent>& StageEvent::record() {
  using E = StageEvent;
  // Built on the first call and shared afterwards; initialization of a local static is
  // thread-safe. The order of the entries is the order of the keys in the line, so moving one
  // changes the output.
  static const codec::Record<E> r{"StageEvent",
                                  {
                                      codec::required("stage", &E::stage),
                                      codec::optional("runId", &E::run_id),
                                      codec::optional("workflowId", &E::workflow_id),
                                      codec::optional("stepIndex", &E::step_index),
                                      codec::optional("nodeId", &E::node_id),
                                      codec::optional("agentName", &E::agent_name),
                                      codec::optional("output", &E::output),
                                      codec::optional("detail", &E::detail),
                                  }};
  return r;
}

const codec::Record<RunDoneEvent>& RunDoneEvent::record() {
  using E = RunDoneEvent;
  static const codec::Record<E> r{"RunDoneEvent",
                                  {
                                      codec::required("done", &E::done),
                                      codec::optional("runId", &E::run_id),
                                      codec::required("status", &E::status),
                                      codec::optional("error", &E::error),
                                  }};
  return r;
}

std::string stage_line(const StageEvent& event) { return infra::stream::record_line(event); }

std::string stage_line(const StageEvent& event, std::string_view output) {
  StageEvent written = event;
  // An absent optional is left out of the line, so an empty string is set here just to make the
  // encoder reach the "output" key.
  written.output.emplace();  // the field is written, from `output`
  // The callback returns true for the one key it has written itself and false for the others,
  // which the encoder then writes from the record. For "stage" it returns false; for "output" it
  // appends the caller's text as a JSON string.
  std::string line = codec::encode_json_text_with(written, [&](std::string_view key, std::string& out) {
    if (key != "output") return false;
    codec::append_json_string(out, output);
    return true;
  });
  // The encoder yields the JSON text alone, so the line feed that ends the line is added by hand.
  line += '\n';
  return line;
}

std::string run_done_line(const RunDoneEvent& event) { return infra::stream::record_line(event); }

RunDoneEvent make_run_done_event(std::string run_id, RunEnd status,
                                 std::optional<std::string> error) {
  return RunDoneEvent{
      .done = true, .run_id = std::move(run_id), .status = status, .error = std::move(error)};
}

infra::Status emit_stage(const infra::stream::ChunkSender& channel, StageEvent event) {
  return channel.send(stage_line(event));
}

infra::Status emit_done(const infra::stream::ChunkSender& channel, std::string run_id,
                        RunEnd status, std::optional<std::string> error) {
  // Uses the closing send, unlike emit_stage, so that the done line can still go out when the
  // channel is full.
  return channel.send_closing(
      run_done_line(make_run_done_event(std::move(run_id), status, std::move(error))));
}

infra::Status emit_stage(const infra::CallContext& call, StageEvent event) {
  return call.send_line(stage_line(event));
}

infra::Status emit_done(const infra::CallContext& call, std::string run_id, RunEnd status,
                        std::optional<std::string> error) {
  return call.send_closing_line(
      run_done_line(make_run_done_event(std::move(run_id), status, std::move(error))));
}

}  // namespace feature::workflow::progress
