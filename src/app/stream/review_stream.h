#pragma once
// POST /stream/review/execute: one code review streamed to the host as NDJSON.

#include "infra/http/route.h"

namespace app::stream {

// The route: a ReviewStreamRequest body, a channel of 32 lines, the review pipeline as the
// producer, and a {"detail","stage":"complete","status":"error"} line when it fails.
infra::http::Route review_execute_route();

}  // namespace app::stream
