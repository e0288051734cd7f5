#pragma once
// POST /stream/ollama/generate: one model generation streamed to the host as NDJSON.

#include <memory>

#include "feature/app_context.h"
#include "infra/http/route.h"

namespace app::stream {

// The route: a GenerateRequest body, a channel of 32 lines, the generate producer, and a
// {"done":true,"error":...} line when it fails. The route keeps the context alive.
infra::http::Route ollama_generate_route(std::shared_ptr<const feature::AppContext> app);

}  // namespace app::stream
