#include "rpc/commands/graphify/graphify.h"

#include <chrono>
#include <limits>

#include "feature/app_context.h"
#include "feature/project_graph/project_graph.h"
#include "feature/runtime/python.h"
#include "infra/process/supervisor.h"

namespace rpc::commands::graphify {

namespace codec = infra::codec;
using feature::runtime::python::GraphifyLaunch;
using infra::AppError;
using infra::Result;
using nlohmann::json;

namespace {

Result<std::optional<GraphifyLaunch>> resolve(const feature::AppContext& context) {
  if (!context.extension_root) return AppError::invalid_params(feature::runtime::python::kNoExtensionRoot);
  return feature::runtime::python::resolve_graphify_launch(*context.extension_root);
}

// The supervisor's duration is signed: a limit past its range means no practical limit.
std::chrono::milliseconds clamp_timeout(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMax)));
}

struct RunOutcome {
  bool ok = false;
  std::string log_tail;
  std::optional<std::string> message;
  std::optional<int> exit_code;
  static const codec::Record<RunOutcome>& record() {
    static const codec::Record<RunOutcome> r{"RunOutcome", {
        codec::required("ok", &RunOutcome::ok),
        codec::required("logTail", &RunOutcome::log_tail),
        codec::optional("message", &RunOutcome::message, codec::Absent::write_null),
        codec::optional("exitCode", &RunOutcome::exit_code, codec::Absent::write_null),
    }};
    return r;
  }
};

}  // namespace

const codec::Record<GraphifyRunParams>& GraphifyRunParams::record() {
  static const codec::Record<GraphifyRunParams> r{"GraphifyRunParams", {
      codec::required("args", &GraphifyRunParams::args),
      codec::required("cwd", &GraphifyRunParams::cwd),
      codec::optional("timeoutMs", &GraphifyRunParams::timeout_ms),
  }};
  return r;
}

const codec::Record<GraphifyProjectQueryParams>& GraphifyProjectQueryParams::record() {
  static const codec::Record<GraphifyProjectQueryParams> r{"GraphifyProjectQueryParams", {
      codec::required("dataRoot", &GraphifyProjectQueryParams::data_root),
      codec::required("projectName", &GraphifyProjectQueryParams::project_name),
      codec::required("questions", &GraphifyProjectQueryParams::questions),
  }};
  return r;
}

Result<json> GraphifyStatusCommand::execute(const json&, const feature::AppContext& context,
                                            const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<GraphifyLaunch> launch, resolve(context));
  return json{{"ready", launch.has_value()},
              {"bin", launch ? json(launch->program) : json(nullptr)}};
}

Result<json> GraphifyRunCommand::run(GraphifyRunParams p, const feature::AppContext& context,
                                     const CallContext& call) const {
  CORVANE_ASSIGN_OR_RETURN(std::optional<GraphifyLaunch> launch, resolve(context));
  if (!launch) return AppError::invalid_params(feature::runtime::python::kNoGraphifyRuntime);
  std::vector<std::string> args = launch->args;
  args.insert(args.end(), p.args.begin(), p.args.end());
  CORVANE_ASSIGN_OR_RETURN(
      infra::process::SpawnResult ran,
      context.supervisor->run_tracked(launch->program, args, p.cwd, launch->env,
                                      clamp_timeout(p.timeout_ms.value_or(default_timeout_ms)), call.cancel));
  return codec::encode_json(
      RunOutcome{ran.success, std::move(ran.output_tail), std::move(ran.error), ran.exit_code});
}

Result<json> GraphifyProjectQueryCommand::run(GraphifyProjectQueryParams p,
                                              const feature::AppContext& context,
                                              const CallContext& call) const {
  if (p.questions.empty()) return AppError::invalid_params("questions must not be empty");
  return feature::project_graph::query_project_graph(context, p.data_root, p.project_name,
                                                     p.questions, call.cancel);
}

}  // namespace rpc::commands::graphify
