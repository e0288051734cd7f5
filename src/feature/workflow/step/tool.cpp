/*
 * Runs a workflow node's tool in process and turns the outcome into a step run. run_tool_step
 * looks up the node's tool and the tool's command, build_params renders the templates into
 * parameters, and tool_commands::call_command makes the call. A ToolStep of references carries the
 * session, settings and node through the helpers. A node that cannot be run is an error before any
 * event goes out; once step_start is sent, a failed call becomes a failed step run through
 * fail_tool_step.
 */
#include "feature/workflow/step/tool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "feature/workflow/progress/events.h"
#include "feature/workflow/rules/template.h"
#include "feature/workflow/runs/artifacts.h"
#include "feature/workflow/step/stage_event.h"
#include "feature/workflow/step/tool_commands.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/codec/time.h"
#include "infra/log.h"
#include "infra/stop_link.h"

namespace feature::workflow::step::tool {
namespace {

using tool_commands::ToolParams;

// The step as its helpers see it; borrowed for the step.
struct ToolStep {
  StepContext& session;
  const StepSettings& settings;
  const definition::WorkflowNode& node;
};

constexpr StepKind kKind = StepKind::Tool;
// A tool step's start and completion events name its kind as their detail.
constexpr std::string_view kDetail = kind_name(kKind);

progress::StageEvent tool_event(progress::Stage stage, const ToolStep& step,
                      const tools::ToolDefinition& tool) {
  return stage_event::step_stage_event(stage, step.session, step.node, tool.name);
}

// Call this only when the step is over, because completed_at is read from the clock here, while
// started_at was taken before step_start. The input recorded is the whole previous output, whether
// or not the tool's templates used it.
runs::WorkflowStepRun step_run(const ToolStep& step, const tools::ToolDefinition& tool, StepStatus status,
                         std::string started_at) {
  runs::WorkflowStepRun run;
  run.node_id = step.node.id;
  run.tool_id = tool.id;
  run.tool_name = tool.name;
  run.status = status;
  run.input = step.session.previous_output();
  run.started_at = std::move(started_at);
  run.completed_at = infra::codec::now_rfc3339();
  return run;
}

// Fills one parameter from its template; an empty result leaves the key unset, so a tool's own
// template can still fill it.
void set_from_template(ToolParams& params, const ToolStep& step, std::string_view command,
                       const std::string& key, std::string_view template_text,
                       const std::vector<rules::ExtraPlaceholder>& extra) {
  // Only the initial input and the previous output have values in a tool step; the other four
  // fields stay empty, and the program paths come in through `extra`.
  const rules::TemplateValues values{step.session.run().initial_input, step.session.previous_output(),
                                     {}, {}, {}, {}};
  std::string value = rules::interpolate_template_with_extra(template_text, values, extra);
  if (value.empty()) return;
  const auto& runs_dir = step.session.runs_dir();
  if (runs_dir && should_copy_input_file(command, key)) {
    // The copy is for the run's record; the command still gets the path as written. A stop of
    // the run or the host leaving ends it as it ends the command.
    const infra::StopLink stop(step.session.stream().cancel, step.session.stop_token());
    // Copying is best effort: if it fails or is stopped, the warning below is logged and the
    // parameter is still set, so the command can run without the copy. Once the run is deleted
    // there is no runs folder and no copy is tried.
    auto copied = runs::copy_input_file(*runs_dir, step.session.run_id(), value,
                                  infra::codec::decode_path(step.settings.workspace_root), stop.token());
    if (!copied.ok()) {
      infra::log::warn("tool step input not copied", {{"error", copied.error().display()}});
    }
  }
  params[key] = std::move(value);
}

ToolParams build_params(const ToolStep& step, const tools::ToolDefinition& tool) {
  const StepSettings& settings = step.settings;
  std::vector<rules::ExtraPlaceholder> extra;
  // A program's placeholder is offered only when the request names that program.
  if (settings.converter_path) extra.emplace_back("{{converterPath}}", *settings.converter_path);
  if (settings.transcriber_path) {
    extra.emplace_back("{{transcriberPath}}", *settings.transcriber_path);
  }

  ToolParams params;
  if (step.node.data.tool_params) {
    for (const auto& [key, template_text] : *step.node.data.tool_params) {
      if (is_server_injected_param(key)) continue;
      set_from_template(params, step, tool.command, key, template_text, extra);
    }
  }
  // The tool's own templates come second and fill only the gaps. If the node's template for a key
  // yields "A", the tool's template for that key is skipped; if it yields an empty text, the key
  // is still unset and the tool's template is rendered.
  for (const auto& [key, schema] : tool.params_schema) {
    if (params.contains(key) || is_server_injected_param(key)) continue;
    if (!schema.template_text || schema.template_text->empty()) continue;
    set_from_template(params, step, tool.command, key, *schema.template_text, extra);
  }
  return params;
}

// Sends step_failed with the failure text as its detail, mirrors it in the action log and
// returns the failed step run. Only the send's error is returned as an error.
infra::Result<runs::WorkflowStepRun> fail_tool_step(const ToolStep& step,
                                              const tools::ToolDefinition& tool,
                                              std::string started_at, std::string failure) {
  runs::WorkflowStepRun run = step_run(step, tool, StepStatus::Failed, std::move(started_at));
  progress::StageEvent event = tool_event(progress::Stage::StepFailed, step, tool);
  // Copied, not moved, because the same text is needed again for run.error after the event is
  // sent.
  event.detail = failure;
  CORVANE_RETURN_IF_ERROR(
      stage_event::send_step_event(step.session, event, kKind, StepStatus::Failed));
  run.error = std::move(failure);
  return run;
}

}  // namespace

bool is_server_injected_param(std::string_view name) {
  return std::find(kServerInjectedParams.begin(), kServerInjectedParams.end(), name) !=
         kServerInjectedParams.end();
}

bool should_copy_input_file(std::string_view command, std::string_view key) {
  const definition::ToolCommand* entry = definition::find_tool_command(command);
  // A command that is not in the table counts as one that does not read the file itself, so its
  // "filePath" is copied. For any other key the answer is false whatever the command.
  return key == "filePath" && !(entry && entry->reads_input_file);
}

infra::Result<runs::WorkflowStepRun> run_tool_step(StepContext& session, const definition::WorkflowNode& node) {
  const StepSettings& settings = session.settings();
  const ToolStep step{session, settings, node};
  if (!node.data.tool_id) {
    return infra::AppError::invalid_params("node " + node.id + " missing toolId");
  }
  const std::string& tool_id = *node.data.tool_id;
  // A store that cannot be read returns its own error from this line; an empty result means the
  // store answered but has no such tool.
  CORVANE_ASSIGN_OR_RETURN(auto found, tools::get_tool(tool_id, settings.tool_dirs));
  if (!found) {
    return infra::AppError::invalid_params("tool not found: " + infra::codec::quoted_value(tool_id));
  }
  const tools::ToolDefinition tool = std::move(*found);
  const definition::ToolCommand* found_command = definition::find_tool_command(tool.command);
  if (found_command == nullptr) {
    return infra::AppError::invalid_params("tool " + tool_id +
                                           " uses a disallowed command: " + tool.command);
  }
  const definition::ToolCommand& command = *found_command;

  // Taken before the templates are rendered and the input file is copied, so the recorded time of
  // the step includes that preparation.
  std::string started_at = infra::codec::now_rfc3339();
  progress::StageEvent start = tool_event(progress::Stage::StepStart, step, tool);
  start.detail = std::string(kDetail);
  CORVANE_RETURN_IF_ERROR(
      stage_event::send_step_event(session, start, kKind, StepStatus::Running));
  // The lambda moves started_at away, so it may run once at most and must be returned from
  // directly; the completed path below moves the same string.
  auto fail = [&](std::string failure) {
    return fail_tool_step(step, tool, std::move(started_at), std::move(failure));
  };

  // The parameters are built only now, after step_start, so the host already sees the step running
  // during a long input copy. Failures come back as outcome.failed with a text, not as an error to
  // propagate.
  tool_commands::CallOutcome outcome =
      tool_commands::call_command(command, build_params(step, tool), session, node);
  if (outcome.failed) return fail(std::move(outcome.text));

  runs::WorkflowStepRun run = step_run(step, tool, StepStatus::Completed, std::move(started_at));
  progress::StageEvent complete = tool_event(progress::Stage::StepComplete, step, tool);
  complete.detail = std::string(kDetail);
  // Start and failure events are sent at once, but completion goes to the session, since the step
  // is not saved until after this function returns. The output goes into the run alone.
  session.announce_when_saved(std::move(complete), kKind);
  run.output = std::move(outcome.text);
  return run;
}

}  // namespace feature::workflow::step::tool
