#pragma once
// Model pulls through Ollama's command-line program, in the background, with one status record
// of the process (AppContext::pull_status) that every pull writes and status polls read.

#include <optional>
#include <string>
#include <string_view>

#include "infra/codec/record.h"
#include "infra/mutex.h"
#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace feature {
struct AppContext;
}

namespace feature::llm {

// The state of the current or last pull.
struct PullStatus {
  std::string model;  // trimmed
  std::string message;
  std::optional<std::string> error;  // set only when the pull failed
  bool active = false;
  bool done = false;

  bool operator==(const PullStatus&) const = default;
};

// The status record, behind its own mutex, held only to read or replace the record.
class PullStatusStore {
 public:
  // Replaces the record, whichever model it belongs to.
  void update(PullStatus status);
  // The record when it belongs to `model`.
  std::optional<PullStatus> status_of(std::string_view model) const;
  // Writes the starting record for `model` unless a pull of `model` is active; both under one
  // lock, so two quick calls cannot both start a pull. True when the caller is to start one.
  bool begin(std::string_view model);

 private:
  mutable infra::Mutex mutex_;
  std::optional<PullStatus> current_ GUARDED_BY(mutex_);
};

// ollama.pull_model: the model name trimmed; InvalidParams "model is required" when blank and
// "model must not begin with \"-\": {model}" for a name `ollama pull` would read as one of its
// options; Internal "process supervisor unavailable" in a context without a stream pool.
// Starts a pull unless one of the same model is active, then gives the child a moment so that
// an immediate status poll sees it under way. Returns the trimmed name.
infra::Result<std::string> request_pull(std::string_view model, const feature::AppContext& context);

// ollama.pull_status' answer: the status record when it belongs to the (trimmed) model, else
// inactive with null texts.
struct PullReport {
  bool active = false;
  bool done = false;
  std::optional<std::string> message;
  std::optional<std::string> error;
  static const infra::codec::Record<PullReport>& record();
};
PullReport pull_report(std::string_view model, const PullStatusStore& store);

// The starting message of a pull.
std::string pull_starting_message(std::string_view model);

// Starts `ollama pull <model>` on the context's stream pool, outliving the caller; the starting
// record must already be written (begin). Progress read from the child's standard error and its
// outcome go to the context's status record. The child is killed after 900 s. The context must
// hold a stream pool.
void start_pull(std::string model, const feature::AppContext& context);

// Runs one pull to its end on the calling thread (start_pull's body), writing to `store`.
void run_pull(const std::string& model, const infra::process::ProcessSupervisor& supervisor,
              PullStatusStore& store);

// Removes colour sequences (an escape up to the next "m"), control characters and the white
// space at both ends.
std::string strip_ansi(std::string_view text);

// The last piece between carriage returns and line feeds that is not empty once stripped.
std::optional<std::string> last_progress_line(std::string_view text);

}  // namespace feature::llm
