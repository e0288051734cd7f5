#pragma once
// The two ends of a run that change the run itself: a failed step fails the run (it stays
// resumable at that step), and a run that reached its end is stored as completed, its last
// output written, its checkpoint deleted and a lesson drawn from it. Run-folder records never
// fail a run here; the stored run and every event sent do.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/app_context.h"
#include "feature/llm/endpoints.h"
#include "feature/workflow/executor/state.h"
#include "feature/workflow/run.h"
#include "infra/call_context.h"
#include "infra/result.h"

namespace feature::workflow::executor::finalizers {

infra::Status finalize_failed_run(const ExecutionContext& ctx, WorkflowRun& run,
                                  WorkflowStepRun failed, const std::vector<std::string>& order,
                                  std::uint64_t step_index, std::string_view previous_output,
                                  std::string_view run_id, std::string_view workflow_name,
                                  const infra::CallContext& tx,
                                  std::optional<std::uint32_t> loop_remaining);

// The final output path of a completed run whose last output is `last_output`: a ".pptx"
// artifact it names (lower case only), else none (the caller writes final-output.md).
std::optional<std::string> pptx_final_output(std::string_view last_output);

infra::Status finalize_completed_run(
    const feature::AppContext& app, const std::optional<std::filesystem::path>& runs_dir,
    WorkflowRun& run, std::string_view run_id, std::string_view workflow_name,
    const infra::CallContext& tx,
    const llm::OllamaEndpoints& endpoints = llm::default_ollama_endpoints());

}  // namespace feature::workflow::executor::finalizers
