/*
 * Builds the stage event of the step a session stands at and sends it, to the host's stream first
 * and then to the run's action log. The two functions are separate so that a caller can change the
 * event's detail between them.
 */
#include "feature/workflow/step/stage_event.h"

#include "feature/workflow/best_effort.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/step/step_context.h"

namespace feature::workflow::step::stage_event {

progress::StageEvent step_stage_event(progress::Stage stage, const StepContext& session,
                            const definition::WorkflowNode& node, std::string_view name,
                            std::optional<std::string> detail, std::optional<std::string> output) {
  progress::StageEvent event;
  event.stage = stage;
  event.run_id = session.run_id();
  event.step_index = session.step_index();
  event.node_id = node.id;
  event.agent_name = std::string(name);
  event.output = std::move(output);
  event.detail = std::move(detail);
  return event;
}

infra::Status send_step_event(const StepContext& session, const progress::StageEvent& event,
                              StepKind kind, StepStatus status) {
  // A failed send returns here, before the log is touched, so the log gets no entry for an event
  // the stream did not take.
  CORVANE_RETURN_IF_ERROR(progress::emit_stage(session.stream(), event));
  warn_if_failed(runs::log_stage(session.runs_dir(), event, kind,
                           std::string(status_name(status))),
                 "action log entry not written", session.run_id());
  return infra::ok_status();
}

}  // namespace feature::workflow::step::stage_event
