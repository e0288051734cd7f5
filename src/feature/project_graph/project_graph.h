#pragma once
// A project's graphify output under the data root (projects/{name}/graphify-out), questions
// asked of its graph, and the block of prompt text made from its report and three fixed
// questions.

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>


#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace infra::process {
class ProcessSupervisor;
}

namespace feature::project_graph {

inline constexpr std::chrono::seconds kQueryTimeout{120};

// What a graphify query uses of the process, lent for the call: the supervisor that starts it,
// the extension root it is found under (none: every query fails with InvalidParams
// "--extension-root not configured") and how long each probe of how it starts may take.
struct GraphifyServices {
  const infra::process::ProcessSupervisor& supervisor;
  const std::optional<std::string>& extension_root;
  std::chrono::milliseconds probe_timeout;
};

inline constexpr std::array<std::string_view, 3> kContextQuestions = {
    "Where are REST API routes or HTTP endpoints defined?",
    "List all controller or handler endpoints",
    "What API paths exist in this codebase?",
};

// Refuses a name that is blank after trimming, "." or "..", or holds "/", "\" or a control
// character: InvalidParams "unsafe project name: {name}".
infra::Status assert_safe_segment(std::string_view name);

// {data_root}/projects/{name}/graphify-out, the name as passed.
infra::Result<std::filesystem::path> project_graphify_dir(const std::filesystem::path& data_root,
                                                          std::string_view name);

// One question: the answer (output trimmed) of a graphify query bounded by 120 s, which
// `cancel` also ends.
infra::Result<std::string> run_graphify_query(const GraphifyServices& services,
                                              const std::filesystem::path& graph_json,
                                              std::string_view question,
                                              std::stop_token cancel);

struct QuestionAnswer {
  std::string question;
  std::string answer;
  static const infra::codec::Record<QuestionAnswer>& record();
};

// {"projectName", "answers": [{"question", "answer"}]}
struct ProjectGraphAnswers {
  std::string project_name;
  std::vector<QuestionAnswer> answers;
  static const infra::codec::Record<ProjectGraphAnswers>& record();
};

// One answer per question, in order; InvalidParams "questions must not be empty" before
// anything else, and the first failed question fails all.
infra::Result<ProjectGraphAnswers> query_project_graph(const GraphifyServices& services,
                                                  const std::string& data_root,
                                                  const std::string& name,
                                                  const std::vector<std::string>& questions,
                                                  std::stop_token cancel);

// The last component of the workspace root, if it has one.
std::optional<std::string> resolve_project_name(
    const std::optional<std::filesystem::path>& workspace_root);

// The report section and one section per fixed question that has an answer or failed,
// joined by blank lines; empty when there is nothing. Never fails.
std::string resolve_project_graph_context(const GraphifyServices& services,
                                          const std::optional<std::string>& data_root,
                                          const std::optional<std::string>& name,
                                          std::stop_token cancel);

// What a prompt says instead when a project has no graph.
std::string missing_graph_context_message(std::string_view name);

}  // namespace feature::project_graph
