/*
 * Keeps one pull record behind a mutex and turns it into the answer of a status poll. A pull is
 * claimed with begin, then update overwrites the record as the pull goes on, and pull_report reads
 * a copy through status_of, so a poll works on its own snapshot and holds no lock while it builds
 * the answer.
 */
#include "feature/llm/pull_status.h"

#include <utility>

#include "infra/codec/record.h"
#include "infra/codec/unicode.h"

namespace feature::llm {

void PullStatusStore::update(PullStatus status) {
  infra::MutexLock lock(mutex_);
  current_ = std::move(status);
}

std::optional<PullStatus> PullStatusStore::status_of(std::string_view model) const {
  infra::MutexLock lock(mutex_);
  if (current_ && current_->model == model) return current_;
  return std::nullopt;
}

bool PullStatusStore::begin(std::string_view model) {
  infra::MutexLock lock(mutex_);
  // Refuses only an active pull of the same model. A finished one may start again, and another
  // model takes the record over even while the earlier pull is active.
  if (current_ && current_->model == model && current_->active) return false;
  current_ =
      PullStatus{std::string(model), pull_starting_message(model), std::nullopt, true, false};
  return true;
}

const infra::codec::Record<PullReport>& PullReport::record() {
  namespace codec = infra::codec;
  static const codec::Record<PullReport> r{
      "PullReport",
      {codec::required("active", &PullReport::active),
       codec::required("done", &PullReport::done),
       codec::optional("message", &PullReport::message, codec::Absent::write_null),
       codec::optional("error", &PullReport::error, codec::Absent::write_null)}};
  return r;
}

PullReport pull_report(std::string_view model, const PullStatusStore& store) {
  // Stored names are trimmed and compared exactly, so the asked name is trimmed too.
  std::optional<PullStatus> status = store.status_of(infra::codec::trim(model));
  if (!status) return {};
  return {status->active, status->done, std::move(status->message), std::move(status->error)};
}

std::string pull_starting_message(std::string_view model) {
  return "Pulling " + std::string(model) + "\u2026";
}

}  // namespace feature::llm
