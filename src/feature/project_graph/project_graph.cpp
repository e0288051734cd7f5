/*
 * Finds a project's graphify output on disk, puts questions to its graph through a child process,
 * and returns either a list of answers or text for a prompt. Both ways go through
 * project_graphify_dir, which checks the name before it becomes part of a path, and
 * run_graphify_query, which handles one question per call. They differ in how they take trouble:
 * query_project_graph hands the first error up, while resolve_project_graph_context passes over
 * what is absent and writes a failed query into its text.
 */
#include "feature/project_graph/project_graph.h"

#include "feature/runtime/python.h"
#include "infra/codec/paths.h"
#include "infra/codec/quoted.h"
#include "infra/codec/record.h"
#include "infra/codec/unicode.h"
#include "infra/fs/file_io.h"
#include "infra/process/supervisor.h"

namespace feature::project_graph {
namespace {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;

bool is_file(const fs::path& path) {
  // The error_code overload reports trouble without throwing, and a path that cannot be examined
  // counts as no file. Links are followed, so a link to a regular file passes.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

infra::Status assert_safe_segment(std::string_view name) {
  // Trimming serves only the blank and dot tests, so ".." with spaces around it is refused as
  // well. Separators and control characters are sought in the untrimmed name, because that is what
  // project_graphify_dir puts into the path.
  std::string_view trimmed = infra::codec::trim(name);
  if (trimmed.empty() || trimmed == "." || trimmed == ".." ||
      name.find_first_of("/\\") != std::string_view::npos || infra::codec::contains_control(name)) {
    return AppError::invalid_params("unsafe project name: " + infra::codec::quoted_value(name));
  }
  return infra::ok_status();
}

Result<fs::path> project_graphify_dir(const fs::path& data_root, std::string_view name) {
  CORVANE_RETURN_IF_ERROR(assert_safe_segment(name));
  return data_root / "projects" / std::string(name) / "graphify-out";
}

Result<std::string> run_graphify_query(const GraphifyServices& services, const fs::path& graph_json,
                                       std::string_view question, std::stop_token cancel) {
  if (!services.extension_root) return AppError::invalid_params(runtime::python::kNoExtensionRoot);
  // Resolved again for each question. An error from the resolving is passed on as it is, while an
  // empty result gets its own message below.
  CORVANE_ASSIGN_OR_RETURN(std::optional<runtime::python::GraphifyLaunch> launch,
                           runtime::python::resolve_graphify_launch(services.supervisor, *services.extension_root,
                                                                    services.probe_timeout));
  if (!launch) return AppError::invalid_params(runtime::python::kNoGraphifyRuntime);
  std::vector<std::string> args = launch->args;
  // The query's arguments follow those the launch already needs. The question is a single element
  // of the list, so spaces or quotes in it do not split it.
  args.insert(args.end(),
              {"query", std::string(question), "--graph", infra::codec::path_text(graph_json)});
  CORVANE_ASSIGN_OR_RETURN(
      infra::process::SpawnResult ran,
      services.supervisor.run_tracked(launch->program, args, std::nullopt, launch->env,
                                      infra::process::OutputKeep::tail_only(),
                                      std::chrono::milliseconds(kQueryTimeout), cancel));
  if (!ran.end.success()) return AppError::internal(ran.end.message());
  return std::string(infra::codec::trim(ran.output_tail));
}

const infra::codec::Record<QuestionAnswer>& QuestionAnswer::record() {
  static const infra::codec::Record<QuestionAnswer> r{"QuestionAnswer", {
      infra::codec::required("question", &QuestionAnswer::question),
      infra::codec::required("answer", &QuestionAnswer::answer),
  }};
  return r;
}

const infra::codec::Record<ProjectGraphAnswers>& ProjectGraphAnswers::record() {
  static const infra::codec::Record<ProjectGraphAnswers> r{"ProjectGraphAnswers", {
      infra::codec::required("projectName", &ProjectGraphAnswers::project_name),
      infra::codec::required("answers", &ProjectGraphAnswers::answers),
  }};
  return r;
}

Result<ProjectGraphAnswers> query_project_graph(const GraphifyServices& services,
                                                const std::string& data_root, const std::string& name,
                                                const std::vector<std::string>& questions,
                                                std::stop_token cancel) {
  if (questions.empty()) return AppError::invalid_params("questions must not be empty");
  CORVANE_ASSIGN_OR_RETURN(fs::path dir, project_graphify_dir(data_root, name));
  const fs::path graph_json = dir / "graph.json";
  // Tested once before the loop, so a project without a graph gives one clear error and no query
  // is started for it.
  if (!is_file(graph_json)) {
    return AppError::invalid_params("graph.json not found for project " + infra::codec::quoted_value(name));
  }
  ProjectGraphAnswers out{name, {}};
  for (const std::string& question : questions) {
    // A failure returns at once and drops the answers already gathered: if the second of three
    // questions fails, the first answer is lost and the third is not asked.
    CORVANE_ASSIGN_OR_RETURN(std::string answer,
                             run_graphify_query(services, graph_json, question, cancel));
    out.answers.push_back({question, std::move(answer)});
  }
  return out;
}

std::optional<std::string> resolve_project_name(const std::optional<fs::path>& workspace_root) {
  if (!workspace_root) return std::nullopt;
  // Kept in a variable because file_name hands back a view, which may point into this string; the
  // result is copied out before the string goes.
  std::string text = infra::codec::path_text(*workspace_root);
  std::optional<std::string_view> name = infra::codec::file_name(text);
  if (!name || name->empty()) return std::nullopt;
  return std::string(*name);
}

std::string resolve_project_graph_context(const GraphifyServices& services,
                                          const std::optional<std::string>& data_root,
                                          const std::optional<std::string>& name,
                                          std::stop_token cancel) {
  if (!data_root || !name) return {};
  auto dir = project_graphify_dir(*data_root, *name);
  // A refused name gives the same empty text as a project without any output, so the caller cannot
  // tell the two apart from the result.
  if (!dir.ok()) return {};

  std::vector<std::string> sections;
  const fs::path report = *dir / "GRAPH_REPORT.md";
  if (is_file(report)) {
    auto text = infra::fs::read_utf8_file(report, {.regular_only = true});
    // A report that is unreadable or blank is passed over, and the graph questions are still
    // asked. Trimming is only the test here; the report goes in untrimmed.
    if (text.ok() && !infra::codec::trim(*text).empty()) {
      sections.push_back("## Graphify Report\n" + *text);
    }
  }
  const fs::path graph_json = *dir / "graph.json";
  if (is_file(graph_json)) {
    // The questions run one after another, each query with its own 120 s limit, so three slow ones
    // can hold the caller for about six minutes, besides the time spent resolving the launch.
    for (std::string_view question : kContextQuestions) {
      const std::string heading = "## Graph Query: " + std::string(question) + "\n";
      auto answer = run_graphify_query(services, graph_json, question, cancel);
      // A failed query does not end the loop: its error becomes the body of the section, so the
      // prompt shows that the question was put. A blank answer leaves no section at all.
      if (!answer.ok()) {
        sections.push_back(heading + "(query failed: " + answer.error().display() + ")");
      } else if (!infra::codec::trim(*answer).empty()) {
        sections.push_back(heading + *answer);
      }
    }
  }
  std::string joined;
  for (const auto& section : sections) {
    // Each section starts with a heading and is never empty, so joined is empty only before the
    // first one and no separator leads the text.
    if (!joined.empty()) joined += "\n\n";
    joined += section;
  }
  return joined;
}

std::string missing_graph_context_message(std::string_view name) {
  return "## Codebase Graph Context\nNo Graphify index found for project '" + std::string(name) +
         "'. Run Graphify on this workspace before spec-gap analysis. Do not invent endpoints "
         "from code \u2014 note this limitation explicitly in gap-report.md.";
}

}  // namespace feature::project_graph
