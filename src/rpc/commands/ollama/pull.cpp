/*
 * Starts pulls of Ollama models and reports how they are going. The two commands share no state of
 * their own and meet in pull_status_store(): the pull command claims a model there with begin()
 * and then calls start_pull, while the status command looks the entry up by the same trimmed name.
 * A client therefore sends the pull first and polls the status afterwards.
 */
#include "rpc/commands/ollama/pull.h"

#include <chrono>
#include <thread>

#include "feature/app_context.h"
#include "feature/llm/pull.h"
#include "infra/codec/unicode.h"

namespace rpc::commands::ollama {

namespace codec = infra::codec;
using namespace std::chrono_literals;

namespace {
// Gives the child a moment to start, so an immediate status poll sees it under way.
constexpr auto kStartPause = 50ms;
}  // namespace

const codec::Record<PullParams>& PullParams::record() {
  static const codec::Record<PullParams> r{"PullParams",
                                           {codec::required("model", &PullParams::model)}};
  return r;
}

const codec::Record<PullStatusParams>& PullStatusParams::record() {
  static const codec::Record<PullStatusParams> r{
      "PullStatusParams", {codec::required("model", &PullStatusParams::model)}};
  return r;
}

const codec::Record<PullStartResult>& PullStartResult::record() {
  static const codec::Record<PullStartResult> r{
      "PullStartResult",
      {codec::required("model", &PullStartResult::model),
       codec::required("started", &PullStartResult::started)}};
  return r;
}

const codec::Record<PullStatusResult>& PullStatusResult::record() {
  // The last two members are written as null when empty instead of being left out, so a client
  // finds all four keys in each answer.
  static const codec::Record<PullStatusResult> r{
      "PullStatusResult",
      {codec::required("active", &PullStatusResult::active),
       codec::required("done", &PullStatusResult::done),
       codec::optional("message", &PullStatusResult::message, codec::Absent::write_null),
       codec::optional("error", &PullStatusResult::error, codec::Absent::write_null)}};
  return r;
}

infra::Result<nlohmann::json> OllamaPullModelCommand::run(PullParams p,
                                                          const feature::AppContext& context,
                                                          const CallContext&) const {
  // Trimming comes before the checks so that they and the store see the same text: " llama3 " is
  // handled as "llama3", and a name of blanks alone is refused as empty.
  std::string model(codec::trim(p.model));
  if (model.empty()) return infra::AppError::invalid_params("model is required");
  // `ollama pull` would read such a name as one of its options.
  if (model.starts_with('-')) {
    return infra::AppError::invalid_params("model must not begin with \"-\": " + model);
  }
  // Must come before begin(): a model claimed in the store with no pull started behind it would
  // look as if it were under way.
  if (!context.supervisor || !context.stream_pool) {
    return infra::AppError::internal("process supervisor unavailable");
  }
  // begin() decides whether this call starts the pull. When it returns false, both the start and
  // the pause are skipped, yet the answer below is the same, so "started" does not tell a new pull
  // from one already claimed.
  if (feature::llm::pull_status_store().begin(model)) {
    feature::llm::start_pull(model, context);
    std::this_thread::sleep_for(kStartPause);
  }
  return codec::encode_json(PullStartResult{model, true});
}

infra::Result<nlohmann::json> OllamaPullStatusCommand::run(PullStatusParams p,
                                                           const feature::AppContext&,
                                                           const CallContext&) const {
  PullStatusResult result;
  // A model the store does not know is no error; the result then keeps its initial values. The
  // name is trimmed as in the pull command, or " llama3 " would miss the entry begun as "llama3".
  if (auto status = feature::llm::pull_status_store().status_of(codec::trim(p.model))) {
    result = {status->active, status->done, status->message, status->error};
  }
  return codec::encode_json(result);
}

}  // namespace rpc::commands::ollama
