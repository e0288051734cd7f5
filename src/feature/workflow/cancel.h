#pragma once
// The process-wide workflow cancel flag: one flag for all runs, set by workflow.cancel,
// cleared when a workflow stream starts, read before each step and per streamed chat chunk.

namespace feature::workflow {

void request_cancel();
void clear_cancel();
bool is_cancelled();

}  // namespace feature::workflow
