#pragma once
// graphify itself: whether it can be started, and one run with the host's arguments.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace feature { class AppContext; }

namespace feature::runtime::graphify {

inline constexpr std::uint64_t kDefaultRunTimeoutMs = 480000;

// {"ready", "bin": the program or null}
struct GraphifyStatus {
  bool ready = false;
  std::optional<std::string> bin;
  static const infra::codec::Record<GraphifyStatus>& record();
};

// {"ok", "logTail", "message", "exitCode"}, the last two null when absent.
struct RunOutcome {
  bool ok = false;
  std::string log_tail;
  std::optional<std::string> message;
  std::optional<int> exit_code;
  static const infra::codec::Record<RunOutcome>& record();
};

// Both fail with InvalidParams "--extension-root not configured" when the sidecar has no
// extension root, and with resolve_graphify_launch's failure.
infra::Result<GraphifyStatus> graphify_status(const feature::AppContext& context);

// Runs graphify's launch followed by `args` in `cwd` for at most `timeout_ms` (absent: 480 s;
// past the supervisor's range: no practical limit), killed when `cancel` fires. Any exit
// status is an outcome; InvalidParams "Graphify runtime not available" when no form of
// graphify can be started.
infra::Result<RunOutcome> run_graphify(const feature::AppContext& context,
                                       const std::vector<std::string>& args, const std::string& cwd,
                                       std::optional<std::uint64_t> timeout_ms, std::stop_token cancel);

}  // namespace feature::runtime::graphify
