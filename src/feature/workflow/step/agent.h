#pragma once
// The Ollama agent step: prompts built, progress on the run's stream and in the run folder,
// the prompt trace, identifiers masked and an audit row for cloud models, the reply streamed
// to the host. A failed chat is a failed step run, never an error; an error here (an event
// that cannot be sent, masking or the audit row failing) ends the run.
//
// The loaded-model record belongs to the run loop: a local step's model is loaded here, and the
// loop releases it after every agent node, so that each agent node loads its own.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/agent/definition.h"
#include "feature/llm/endpoints.h"
#include "feature/workflow/definition/definition.h"
#include "feature/workflow/progress/events.h"
#include "feature/workflow/runs/run.h"
#include "feature/workflow/step/step_context.h"
#include "infra/call_context.h"
#include "infra/result.h"

namespace feature::workflow::step::agent {

// The model the agent node of the run loaded; empty before and after it (the release). A model
// routed to the cloud is never unloaded.
struct LoadedModel {
  std::optional<std::string> model;
  bool use_cloud = false;

  bool operator==(const LoadedModel&) const = default;
};

// One Ollama agent step: the run's session, the node whose turn it is, its agent and the model
// it routes to. Borrowed for the step.
struct AgentStep {
  StepContext& session;
  const definition::WorkflowNode& node;
  const ::feature::agent::AgentDefinition& agent;
  // The model name after routing.
  std::string model;
  bool use_cloud = false;
};

infra::Result<runs::WorkflowStepRun> run_agent_step(const AgentStep& step);
// Notes `model` as loaded into the empty record, announcing a local model with a "model_swap"
// event ("Loading model {model}"). An event that cannot be sent is returned, and the record
// stays empty.
infra::Status load_model(LoadedModel& loaded, std::string_view model, bool use_cloud,
                         const infra::CallContext& tx, std::string_view run_id);

// Empties the record, unloading a local model (the unload ends when `stop` fires); never fails.
void release_loaded_model(LoadedModel& loaded, const llm::OllamaEndpoints& endpoints,
                          std::stop_token stop = {});

// The step run of an agent node, whichever backend answered it.
runs::WorkflowStepRun agent_step_run(const definition::WorkflowNode& node, const ::feature::agent::AgentDefinition& agent,
                               StepStatus status, std::string input_text,
                               std::optional<std::string> output, std::optional<std::string> error,
                               std::string started_at, std::string completed_at);

}  // namespace feature::workflow::step::agent
