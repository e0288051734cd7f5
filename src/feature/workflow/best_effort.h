#pragma once
// Writes a run goes on without (the action log, the manifest, traces, the final output, the
// checkpoint's removal): a failure is logged once at warn with its cause and goes no further.

#include <string_view>

#include "infra/log.h"
#include "infra/result.h"

namespace feature::workflow {

// `what` names the write that did not happen ("action log entry not written").
template <class T>
void warn_if_failed(const infra::Result<T>& done, std::string_view what, std::string_view run_id) {
  if (done.ok()) return;
  infra::log::warn(what, {{"runId", run_id}, {"error", done.error().display()}});
}

}  // namespace feature::workflow
