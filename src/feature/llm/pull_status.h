#pragma once
// The status of model pulls: one record of the process (AppContext::pull_status) that every
// pull writes and status polls read, and the answer a poll gets from it.

#include <optional>
#include <string>
#include <string_view>

#include "infra/codec/record_fwd.h"
#include "infra/mutex.h"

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

}  // namespace feature::llm
