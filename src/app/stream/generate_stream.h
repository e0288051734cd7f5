#pragma once
// POST /stream/ollama/generate: one model generation streamed to the host as NDJSON.

#include "infra/http/route.h"

namespace infra::stream {

// The route: a GenerateRequest body, a channel of 32 lines, the generate producer, and a
// {"done":true,"error":...} line when it fails.
http::Route ollama_generate_route();

}  // namespace infra::stream
