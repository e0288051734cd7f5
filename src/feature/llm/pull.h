#pragma once
// Model pulls through Ollama's command-line program, in the background, each writing the
// process's status record (feature/llm/pull_status.h).

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/llm/pull_status.h"
#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace feature {
class AppContext;
}

namespace feature::llm {

// ollama.pull_model: the model name trimmed; InvalidParams "model is required" when blank and
// "model must not begin with \"-\": {model}" for a name `ollama pull` would read as one of its
// options.
// Starts a pull unless one of the same model is active, then waits until its program has
// started or failed to (at most the context's limits.pull_start, 50 ms, and no longer than
// `stop` lets it), so that an immediate status poll sees it under way. Returns the trimmed name.
infra::Result<std::string> request_pull(std::string_view model, const feature::AppContext& context,
                                        std::stop_token stop);

// Starts `ollama pull <model>` on the context's stream pool, outliving the caller; the starting
// record must already be written (begin). Progress read from the child's standard error and its
// outcome go to the context's status record. The child is killed after 900 s. The context must
// hold a stream pool. `started` (when given) is called once, from the pool's thread, as soon as
// the program has started or failed to.
void start_pull(std::string model, const feature::AppContext& context,
                std::function<void()> started = {});

// Runs one pull to its end on the calling thread (start_pull's body), writing to `store`;
// calls `started` (when given) as start_pull says.
void run_pull(const std::string& model, const infra::process::ProcessSupervisor& supervisor,
              PullStatusStore& store, const std::function<void()>& started = {});

// Removes colour sequences (an escape up to the next "m"), control characters and the white
// space at both ends.
std::string strip_ansi(std::string_view text);

// The last piece between carriage returns and line feeds that is not empty once stripped.
std::optional<std::string> last_progress_line(std::string_view text);

}  // namespace feature::llm
