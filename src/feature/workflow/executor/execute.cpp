#include "feature/workflow/executor/execute.h"

#include <utility>
#include <vector>

#include "feature/llm/ollama_catalog.h"
#include "feature/workflow/best_effort.h"
#include "feature/workflow/definition/store.h"
#include "feature/workflow/executor/begin_run.h"
#include "feature/workflow/executor/context.h"
#include "feature/workflow/executor/order.h"
#include "feature/workflow/executor/run_loop.h"
#include "feature/workflow/executor/run_session.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/rules/validate.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/runs/live_runs.h"
#include "feature/workflow/runs/reconcile.h"
#include "feature/workflow/runs/run_store.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/codec/record.h"
#include "infra/codec/time.h"
#include "infra/log.h"
#include "infra/stream/ndjson.h"

namespace feature::workflow::executor {

namespace fs = std::filesystem;

namespace {

using infra::codec::decode_path;

// The stream's final error line, keys in the order the host has always read them.
struct FinalErrorLine {
  bool done = true;
  std::string error;
  RunEnd status = RunEnd::Failed;

  static const infra::codec::Record<FinalErrorLine>& record() {
    using L = FinalErrorLine;
    static const infra::codec::Record<L> r{"FinalErrorLine",
                                           {
                                               infra::codec::required("done", &L::done),
                                               infra::codec::required("error", &L::error),
                                               infra::codec::required("status", &L::status),
                                           }};
    return r;
  }
};

// Everything after the session exists; an error here may leave the run stored "running",
// which the caller settles.
infra::Status run_session(RunSession& session, const WorkflowStreamRequest& request) {
  if (rejects(request)) {
    session.set_status(RunStatus::Failed);
    CORVANE_RETURN_IF_ERROR(session.save_as_it_stands());
    return progress::emit_done(session.closing_stream(), session.run_id(), RunEnd::Failed,
                     std::string("Rejected by user"));
  }
  // A new run is stored before the host hears of it, so that every run the host saw start can
  // be resumed; a resumed run's checkpoint is there already.
  if (!request.resume_run_id) {
    CORVANE_RETURN_IF_ERROR(session.save_as_it_stands());
  }
  progress::StageEvent start;
  start.stage = progress::Stage::RunStart;
  start.run_id = session.run_id();
  start.workflow_id = session.definition().id;
  CORVANE_RETURN_IF_ERROR(progress::emit_stage(session.stream(), std::move(start)));
  if (request.resume_run_id) {
    session.set_skip_count(resume_skip_count(session.definition(), session.order(),
                                             session.step_index(), session.resume_at()));
  }
  CORVANE_ASSIGN_OR_RETURN(bool completed, run_execution_loop(session));
  if (!completed) return infra::ok_status();
  return session.complete();
}

}  // namespace

infra::Status stream_workflow_execute(const feature::AppContext& app, const CommandRunner& commands,
                                      WorkflowStreamRequest request, const infra::CallContext& tx) {
  runs::LiveRuns& live_runs = app.live_runs();
  // A cancel made from here on reaches the run: at its claim, or through it.
  const runs::CancelWatch cancel = live_runs.begin_workflow_stream();
  std::optional<fs::path> runs_dir = decode_path(request.runs_dir);
  // A run executes at most once at a time: a resume of a run that executes now, here or in
  // another process on the runs folder, is refused before anything is read or written.
  std::optional<runs::LiveRun> live;
  if (request.resume_run_id) {
    CORVANE_ASSIGN_OR_RETURN(runs::LiveRun claimed,
                             live_runs.claim(*request.resume_run_id, runs_dir, cancel));
    live = std::move(claimed);
    // What the resume reads is one story: a completed run's checkpoint goes, and a row that
    // lags behind its checkpoint follows it (nothing else executes the run now).
    reconcile_before_resume(app, *request.resume_run_id, runs_dir);
  }
  CORVANE_ASSIGN_OR_RETURN(std::optional<definition::WorkflowDefinition> found,
                           definition::get_workflow(request.workflow_id, request.workflow_folders()));
  if (!found) {
    return infra::AppError::invalid_params("workflow not found: " +
                                           infra::codec::quoted_value(request.workflow_id));
  }
  const definition::WorkflowDefinition definition = std::move(*found);
  CORVANE_RETURN_IF_ERROR(rules::validate_workflow_graph(definition));
  CORVANE_ASSIGN_OR_RETURN(std::vector<std::string> order,
                           rules::linear_execution_order(definition));
  CORVANE_ASSIGN_OR_RETURN(llm::OllamaCatalog catalog,
                           llm::fetch_ollama_catalog(app.ollama(), tx.cancel));
  ExecutionContext ctx = build_execution_context(app, runs_dir, request, std::move(catalog));
  ctx.commands = &commands;
  CORVANE_ASSIGN_OR_RETURN(RunState state, begin_run(request, runs_dir, app.runs()));
  if (!request.resume_run_id && runs_dir) {
    warn_if_failed(runs::ensure_run_dir(*runs_dir, state.run.id, definition.id, definition.name),
                   "run folder not laid out", state.run.id);
  }
  if (!live) {
    CORVANE_ASSIGN_OR_RETURN(runs::LiveRun claimed, live_runs.claim(state.run.id, runs_dir, cancel));
    live = std::move(claimed);
  }
  RunSession session(ctx, definition, std::move(order), std::move(state), tx);
  session.attach(*live);
  infra::Status result = run_session(session, request);
  // From here the run only settles what it stores and lets its claim go: a resume waits for it.
  live->mark_ending();
  if (result.ok()) return result;
  // A stop of the run that ended one of its waits with an error (a send the host did not read,
  // a call) pauses it, as a stop seen between two steps does; the host hears "cancelled" only
  // when that pause is stored, or when a delete stopped it (nothing of it is left to store).
  // Any other error (a save the database refused among them) ends
  // the stream with its final error line, and a run still "running" is settled (paused when
  // the host left, else failed), its row catching up in the background if it must.
  const bool host_left = tx.cancel.stop_requested();
  const bool stopped = !host_left && session.stop_requested();
  const bool settled = session.settle_stopped(host_left || stopped ? RunStatus::Paused : RunStatus::Failed);
  if (stopped && (settled || session.deleted())) {
    return progress::emit_done(session.closing_stream(), session.run_id(), RunEnd::Cancelled, std::nullopt);
  }
  return result;
}

std::string final_error_line(const infra::AppError& error) {
  return infra::stream::record_line(FinalErrorLine{.error = error.display()});
}

void reconcile_before_resume(const feature::AppContext& app, const std::string& run_id,
                             const std::optional<fs::path>& runs_dir) {
  if (!runs_dir) return;
  auto row = app.runs().get_run(run_id);
  if (!row.ok() || !*row || !runs::may_disagree(**row, runs_dir)) return;
  // Not settled: the resume stores the run anew at its first save; a row the database refuses
  // now is left to that save.
  runs::reconcile_held(app, run_id, runs_dir, std::move(*row), std::nullopt);
}

}  // namespace feature::workflow::executor
