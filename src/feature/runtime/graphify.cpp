/*
 * Finds out how graphify can be started and, for a run, starts it under the context's supervisor
 * and reports how it ended. Both entry points go through resolve first and pass its errors on.
 * They differ when no launch is found: the status call answers "not ready", while the run call
 * fails. Nothing here keeps a launch between calls, so each call resolves again.
 */
#include "feature/runtime/graphify.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "feature/app_context.h"
#include "feature/runtime/python.h"
#include "infra/codec/record.h"
#include "infra/process/supervisor.h"

namespace feature::runtime::graphify {

namespace codec = infra::codec;
using infra::AppError;
using infra::Result;
using python::GraphifyLaunch;

// Ties the default probe limit in CallLimits to the constant in python, so that changing one
// without the other stops the build.
static_assert(CallLimits{}.runtime_probe == python::kProbeTimeout);

namespace {

Result<std::optional<GraphifyLaunch>> resolve(const feature::AppContext& context) {
  if (!context.extension_root()) return AppError::invalid_params(python::kNoExtensionRoot);
  return python::resolve_graphify_launch(context.supervisor(), *context.extension_root(),
                                         context.limits().runtime_probe);
}

// The supervisor's duration is signed: a limit past its range means no practical limit.
std::chrono::milliseconds clamp_timeout(std::uint64_t ms) {
  // Casting without the clamp would turn 2^63 ms into a negative duration; with it, that value
  // becomes 2^63 - 1. Smaller values pass unchanged.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, kMax)));
}

}  // namespace

const codec::Record<GraphifyStatus>& GraphifyStatus::record() {
  static const codec::Record<GraphifyStatus> r{"GraphifyStatus", {
      codec::required("ready", &GraphifyStatus::ready),
      codec::optional("bin", &GraphifyStatus::bin, codec::Absent::write_null),
  }};
  return r;
}

const codec::Record<RunOutcome>& RunOutcome::record() {
  static const codec::Record<RunOutcome> r{"RunOutcome", {
      codec::required("ok", &RunOutcome::ok),
      codec::required("logTail", &RunOutcome::log_tail),
      codec::optional("message", &RunOutcome::message, codec::Absent::write_null),
      codec::optional("exitCode", &RunOutcome::exit_code, codec::Absent::write_null),
  }};
  return r;
}

Result<GraphifyStatus> graphify_status(const feature::AppContext& context) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<GraphifyLaunch> launch, resolve(context));
  if (!launch) return GraphifyStatus{false, std::nullopt};
  return GraphifyStatus{true, std::move(launch->program)};
}

Result<RunOutcome> run_graphify(const feature::AppContext& context, const std::vector<std::string>& args,
                                const std::string& cwd, std::optional<std::uint64_t> timeout_ms,
                                std::stop_token cancel) {
  CORVANE_ASSIGN_OR_RETURN(std::optional<GraphifyLaunch> launch, resolve(context));
  if (!launch) return AppError::invalid_params(python::kNoGraphifyRuntime);
  // The launch's own arguments must come first, as they belong to starting graphify: launch
  // arguments a, b and caller argument c run as a b c.
  std::vector<std::string> full = launch->args;
  full.insert(full.end(), args.begin(), args.end());
  // Only the end of the output is kept, and it becomes the log tail. An error from the supervisor
  // itself returns here, before any outcome exists.
  CORVANE_ASSIGN_OR_RETURN(
      infra::process::SpawnResult ran,
      context.supervisor().run_tracked(launch->program, full, cwd, launch->env,
                                      infra::process::OutputKeep::tail_only(),
                                      clamp_timeout(timeout_ms.value_or(kDefaultRunTimeoutMs)), cancel));
  // A run that never started, or printed past its bound, fails the call; one that ran is reported.
  if (!ran.end.ran()) return AppError::internal(ran.end.message());
  std::optional<std::string> message;
  // Success leaves the message empty, which is written as null; a run that ended badly still
  // returns an outcome, with ok false and the reason here.
  if (!ran.end.success()) message = ran.end.message();
  return RunOutcome{ran.end.success(), std::move(ran.output_tail), std::move(message), ran.end.exit_code()};
}

}  // namespace feature::runtime::graphify
