#pragma once
// Asks the local Ollama server to drop a model from memory at once.

#include <chrono>
#include <stop_token>
#include <string_view>

#include "feature/llm/endpoints.h"
#include "infra/result.h"

namespace feature::llm {

// A hung server must not hold the generate stream before its done line.
inline constexpr std::chrono::milliseconds kUnloadTimeout = std::chrono::seconds(30);

// POST /api/generate with keep_alive 0, bounded by the total time-out `timeout` (tests give a
// short one) and ended when `cancel` fires. Failures are
// AppError Internal: "ollama unload failed: {}" or "ollama unload {status}: {body}".
infra::Status unload_ollama_model(std::string_view model, const OllamaEndpoints& endpoints,
                                  std::stop_token cancel,
                                  std::chrono::milliseconds timeout = kUnloadTimeout);

// The unload after a model's work, finished once begun (its caller may have left), bounded by
// its own time-out and ended only by `stop` (a run's stop: a cancel or a delete must not wait
// for a server that does not answer). A failure is logged: the server frees the model on its
// own later.
void release_ollama_model(std::string_view model, const OllamaEndpoints& endpoints,
                          std::stop_token stop = {});

// ollama.unload_model: the same for the name trimmed; InvalidParams "model is required" when
// it is blank, before any request.
infra::Status unload_named_model(std::string_view model, const OllamaEndpoints& endpoints,
                                 std::stop_token cancel);

}  // namespace feature::llm
