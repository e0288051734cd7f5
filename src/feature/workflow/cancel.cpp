/*
 * Keeps one atomic flag that threads may set, clear and read without a lock; once set it stays set
 * until cleared, however often it is read.
 */
#include "feature/workflow/cancel.h"

#include <atomic>

namespace feature::workflow {
namespace {
std::atomic<bool> cancel_requested{false};
}  // namespace

void request_cancel() { cancel_requested.store(true, std::memory_order_seq_cst); }
void clear_cancel() { cancel_requested.store(false, std::memory_order_seq_cst); }
bool is_cancelled() { return cancel_requested.load(std::memory_order_seq_cst); }

}  // namespace feature::workflow
