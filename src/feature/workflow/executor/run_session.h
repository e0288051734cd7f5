#pragma once
// RunSession: one run while it executes, from its first line to its done line. It owns the
// run record and where the run stands (step index, previous output, revision budget, what a
// resume brought in, position in the order) and a stop source the run's work watches; it lends
// the execution context, the workflow, its order and the stream. Its members save the run, park
// it (for an approval, for an outside executor, paused after a cancel), fail it, complete it and
// settle it after an error: every write of the run's checkpoint and row while it executes is
// the session's, and a step asks for one only through what it hands back.
// Steps see it only as their StepContext; the run loop alone moves it on.
//
// A run executes on one work thread of the stream pool; the session is used from that thread
// only, and every member is synchronous.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "feature/app_context.h"
#include "feature/workflow/definition/definition.h"
#include "feature/workflow/executor/context.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/runs/checkpoint.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/runs/run_text.h"
#include "feature/workflow/status.h"
#include "feature/workflow/step/step_context.h"
#include "infra/call_context.h"
#include "infra/result.h"
#include "infra/stream/event_sink.h"

namespace feature::workflow::runs {
class LiveRun;
}

namespace feature::workflow::executor {

using step::ResumeState;

// What stands stored of a run as far as its session knows: what its last saves wrote, or what
// its resume found. A run that stops settles from it, never reading back the files and the row
// it holds.
struct StoredRun {
  // state.json: its head (no completedSteps, previousOutput or initialInput, which is the run's
  // own; an executionOrder only when it is not the run's own, as a resume may find it), how many
  // of the run's steps it holds, and its previousOutput unless that is the last of those steps'
  // output. No head: no checkpoint.
  std::optional<runs::WorkflowCheckpoint> checkpoint;
  std::size_t checkpoint_steps = 0;
  std::optional<std::string> checkpoint_previous;
  // The row: its status (none: no row is known to be stored) and how many of the run's steps it
  // holds (none: other steps than the checkpoint's, as a resume may find them).
  std::optional<AnyRunStatus> row_status;
  std::optional<std::size_t> row_steps;
  // The resume could not read the row: whether one is stored is not known.
  bool row_unread = false;
};

// A new run, or one rebuilt from its checkpoint: where the run loop starts.
struct RunState {
  runs::WorkflowRun run;
  std::string previous_output;
  // The index the next executed step gets.
  std::uint64_t step_index = 0;
  // Agent and tool nodes the loop passes over before one runs (nextStepIndex on resume,
  // until the resume point says otherwise).
  std::uint64_t skip_count = 0;
  ResumeState resume;
  // The checkpoint's resume point, when it has one.
  std::optional<runs::ResumePoint> resume_at;
  // The run's row was found stored: every save replaces it, and finding it gone stops the run
  // as deleted. Otherwise the first save stores it.
  bool stored = false;
  // What a resume found stored (a new run: nothing).
  StoredRun found;
};

// The optional checkpoint members only some saves set. Default: all absent.
struct CheckpointExtras {
  std::optional<ApprovalPhase> approval_phase;
  // Also the checkpoint's activeNodeId.
  std::optional<std::string> pending_node_id;
  std::optional<runs::PendingMcpCall> pending_mcp_call;
  std::optional<std::uint32_t> loop_remaining;
  std::optional<runs::ResumePoint> resume_at;
};

// A park for the host's approval.
struct ApprovalRequest {
  std::string node_id;
  ApprovalPhase phase = ApprovalPhase::Before;
  std::optional<std::string> preview;
  // The event's "output" (an after approval: the step's output).
  std::optional<std::string> output;
  // The event's and the log entry's step index.
  std::uint64_t step_index = 0;
  std::optional<runs::PendingMcpCall> pending_mcp_call;
};

class RunSession final : public step::StepContext {
 public:
  // `ctx`, `definition` and `call` must outlive the session.
  RunSession(const ExecutionContext& ctx, const definition::WorkflowDefinition& definition,
             std::vector<std::string> order, RunState state, const infra::CallContext& call);
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // What the run borrows from its request and the process (the executor's; a step sees only
  // its StepContext).
  const ExecutionContext& ctx() const { return ctx_; }
  const feature::AppContext& app() const { return ctx_.app; }

  // ---- what a step reads (StepContext) ----

  const step::StepSettings& settings() const override { return ctx_; }
  const definition::WorkflowDefinition& definition() const override { return definition_; }
  const std::vector<std::string>& order() const { return order_; }
  const runs::WorkflowRun& run() const override { return run_; }
  std::uint64_t step_index() const override { return step_index_; }
  const std::string& previous_output() const override { return previous_output_; }
  const ResumeState& resume() const override { return resume_; }
  // The runs folder; none once the run was deleted, so that no file of it is written again.
  const std::optional<std::filesystem::path>& runs_dir() const override;
  // The run's stream: the host's call (its stop token fires when the host leaves), whose sends
  // also end when the run is stopped, so that a host that stops reading cannot hold a cancel
  // or a delete up.
  const infra::CallContext& stream() const override { return run_stream_; }
  // The same stream for the lines after the run's outcome for this stream is saved (the park,
  // pause, failure or completion events and the done line): they never wait for room, so the
  // run ends even while its host does not read, and the host gets them when it reads again.
  const infra::CallContext& closing_stream() const { return closing_stream_; }

  // Ties the session to its claim in the live-run table, which must outlive the session: the
  // claim's stop source becomes the session's, and a delete of the run keeps every later save,
  // log entry and file of it from landing.
  void attach(const runs::LiveRun& live);
  // A delete marked the run, or a save found its row deleted (by another process, say): the
  // run stops, and nothing more of it is stored or written.
  bool deleted() const;

  // Fires when the run's work is to stop (workflow.cancel, a delete); the run loop and the
  // steps watch it.
  std::stop_token stop_token() const override { return stop_.get_token(); }
  void request_stop() { stop_.request_stop(); }
  // The run's stop was requested: the one thing a cancel, a delete or a row found gone sets.
  bool stop_requested() const override { return stop_.stop_requested(); }

  // ---- the services a step uses (StepContext), from the process ----

  infra::storage::sqlite::Database& database() const override { return app().database(); }
  infra::mcp::McpClient& mcp_clients() const override { return app().mcp_clients(); }
  delegation::McpRuntimeState& delegated_steps() const override { return app().mcp_state(); }
  const CommandRunner& commands() const override { return *ctx_.commands; }
  std::string project_graph_context(const std::optional<std::string>& project,
                                    std::stop_token stop) const override;

  // ---- where the run stands (the run loop moves it on) ----

  // In order().
  std::size_t position() const { return position_; }
  // The revision budget the run goes on with.
  std::optional<std::uint32_t> loop_remaining() const { return loop_remaining_; }
  // The checkpoint's resume point, when the run was rebuilt from one that has it.
  const std::optional<runs::ResumePoint>& resume_at() const { return resume_at_; }
  // Agent and tool nodes the loop passes over before one runs.
  std::uint64_t skip_count() const { return skip_count_; }
  void set_skip_count(std::uint64_t count) { skip_count_ = count; }
  // The run's status, with the time now.
  void set_status(RunStatus status);
  // The output the next step is handed.
  void hand_on(std::string output) { previous_output_ = std::move(output); }
  // On to the next node in order.
  void advance() { ++position_; }
  // Passes over the node at the position when it is one that a resume skips (counting it off).
  bool pass_over_skipped();
  // The host's approval of the node before it runs is spent.
  void spend_before_approval() { resume_.before_approved = false; }
  // The host's approval of an MCP call (and its arguments) is spent.
  void spend_mcp_approval();
  // Appends the completed step to the run, with the time now; the step as the run keeps it.
  const runs::WorkflowStepRun& record_step(runs::WorkflowStepRun step);
  // After a saved step: its output is handed on and the next step gets the next index; the run
  // goes on at the next node, or at `index` with `budget` when a revision loop jumps back.
  void step_saved();
  void jump_to(std::size_t index, std::optional<std::uint32_t> budget);

  // ---- saving ----

  // The checkpoint of `saved` (the run or a copy of it with another status): where it stands
  // and the time now.
  runs::WorkflowCheckpoint checkpoint(const runs::WorkflowRun& saved, std::uint64_t next_step_index,
                                std::string_view previous, CheckpointExtras extras) const;
  // With a runs folder writes the checkpoint, marked ahead of the row (its error returns before
  // anything is stored), then stores `saved` and lets the mark go. A deleted run stores nothing;
  // a row found gone is not stored again (the run is deleted from then on). A row the database
  // refuses returns its error and leaves the checkpoint standing, the later of the two: what a
  // step did (a tool's answer) is kept, and the row catches up with it (reconcile.h).
  infra::Status save(const runs::WorkflowRun& saved, std::uint64_t next_step_index,
                     std::string_view previous, CheckpointExtras extras);
  // save() of the run where it stands, without extras.
  infra::Status save_as_it_stands();
  // Records the completed step (the last of the run's steps) in the run folder and saves the
  // run at the next step index. `budget` is the revision budget the run goes on with and
  // `resume_point` where it goes on. `output` is the step's output as it completed, which
  // must not be the step's own text when its tool hands on its output file (saving rewrites
  // that text: see rewrites_output_on_save).
  infra::Status save_step(std::string_view output, std::optional<std::uint32_t> budget,
                          std::optional<runs::ResumePoint> resume_point = std::nullopt);
  // Whether save_step rewrites the output of `step` (a tool that hands on its output file).
  static bool rewrites_output_on_save(const runs::WorkflowStepRun& step);

  // ---- a completed step's announcement ----

  void announce_when_saved(progress::StageEvent event, StepKind log_kind) override;
  // Sends the event handed over, if any (its error is returned), with `output` (the step's
  // output as it completed) as its output, and mirrors it in the action log.
  infra::Status announce_saved_step(std::string_view output);

  // ---- parking (park.cpp): each stores a copy of the run with its new status, writes the
  // checkpoint a resume reads and ends the stream with the done event ----

  // Stored "paused", done "cancelled"; the run goes on at `resume_node`, the step it runs
  // next (none: no step is left before the run's end).
  infra::Status pause(const std::optional<std::string>& resume_node);
  // Parks before `node` runs; an agent node's approval shows its prompts.
  infra::Status park_before(const definition::WorkflowNode& node);
  // Stored "awaiting_approval" at `next_step_index` with `previous` as the output handed on;
  // "approval_requested" in the action log; the "awaiting_approval" stage and done events.
  infra::Status park_for_approval(const ApprovalRequest& request, std::uint64_t next_step_index,
                                  std::string_view previous);
  // Stored "awaiting_external" with the node pending; the stage and done events.
  infra::Status park_external(const std::string& node_id);

  // ---- ending (end_run.cpp) ----

  // Records the failed step and fails the run (it stays resumable at that step).
  infra::Status fail(runs::WorkflowStepRun failed);
  // Stores the run completed, writes its last output (what the run went on with after its
  // last step, the host's edit included), deletes its checkpoint, draws a lesson.
  infra::Status complete();

  // After an error ended the run, from what the session stored (StoredRun): a checkpoint (and
  // row) still saying "running" becomes `status`, the checkpoint first, and the row follows the
  // checkpoint. True when both now stand stored alike; otherwise the row is handed to the
  // background to catch up as soon as the database takes it (a row the database refused at the
  // last save is not asked of it again now). A deleted run is left alone (false).
  bool settle_stopped(RunStatus status);

 private:
  struct Announcement {
    progress::StageEvent event;
    StepKind log_kind = StepKind::Agent;
  };
  // The run's checkpoint lock, held across every write into its folder and row: a delete takes
  // it too and marks the run first, so that no write of it lands after the delete.
  runs::CheckpointLock write_guard() const;
  // checkpoint() without its completedSteps and executionOrder, which the run's text supplies.
  runs::WorkflowCheckpoint checkpoint_head(const runs::WorkflowRun& saved, std::uint64_t next_step_index,
                                     std::string_view previous, CheckpointExtras extras) const;
  // Writes the checkpoint of `saved` into `dir`, marked ahead of the row, and notes it stored.
  infra::Status write_checkpoint_of(const std::filesystem::path& dir, const runs::WorkflowRun& saved,
                                    std::uint64_t next_step_index, std::string_view previous,
                                    CheckpointExtras extras);
  // Stores `saved` as the run's row: the first time as a new row unless one was found, then
  // only over the row, which a delete elsewhere may have taken away. Notes it stored.
  infra::Status store_run(const runs::WorkflowRun& saved);
  // The run as its stored checkpoint holds it: its steps, status and time.
  runs::WorkflowRun as_checkpointed() const;
  // settle_stopped's parts: the stored checkpoint rewritten with `status` (false: it could not
  // be, which is logged); the row settled as `status` where no checkpoint is (a run without a
  // runs folder); the row brought to the checkpoint.
  bool settle_checkpoint(const std::filesystem::path& dir, RunStatus status);
  bool settle_row(RunStatus status);
  bool follow_checkpoint(const std::filesystem::path& dir, RunStatus status);
  // Points stream() and closing_stream() at the host's stream, watching the stop token now.
  void bind_stream();

  const ExecutionContext& ctx_;
  const definition::WorkflowDefinition& definition_;
  std::vector<std::string> order_;
  runs::WorkflowRun run_;
  std::string previous_output_;
  std::uint64_t step_index_ = 0;
  std::optional<std::uint32_t> loop_remaining_;
  ResumeState resume_;
  std::uint64_t skip_count_ = 0;
  std::optional<runs::ResumePoint> resume_at_;
  std::size_t position_ = 0;
  // What every save writes, each step encoded once.
  runs::RunText text_;
  const infra::CallContext& call_;
  std::stop_source stop_;
  std::optional<infra::stream::EventSink> run_events_;
  std::optional<infra::stream::EventSink> closing_events_;
  infra::CallContext run_stream_;
  infra::CallContext closing_stream_;
  const runs::LiveRun* live_ = nullptr;
  // These follow the run's row.
  bool row_stored_ = false;
  bool row_gone_ = false;
  // The last save's row was refused: the checkpoint stands ahead of it.
  bool row_behind_ = false;
  StoredRun stored_;
  // The runs folder is noted with the row, for reads and start-ups that name none.
  bool folder_noted_ = false;
  // Set by the step that ran, spent by the step outcome.
  std::optional<Announcement> completed_;
};

// A copy of the run with the status and the time now.
runs::WorkflowRun with_status(const runs::WorkflowRun& run, RunStatus status);

// Whether `previous` is the output of the last of the first `count` of `steps` (a checkpoint's
// previousOutput that StoredRun need not copy).
bool is_last_output(const std::vector<runs::WorkflowStepRun>& steps, std::size_t count,
                    std::string_view previous);

}  // namespace feature::workflow::executor
