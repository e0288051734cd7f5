#pragma once
// The host's own file watches on the shared observer, and the poll that also keeps the
// knowledge folder in step.

#include <memory>
#include <string>
#include <vector>

#include "infra/result.h"
#include "infra/watch/observer.h"

namespace infra::storage::sqlite { class Database; }

namespace feature::source {

// Watches `path` under `id`; InvalidParams "path does not exist: {path}" when nothing is there,
// else the observer's own failures.
infra::Status watch_source(infra::watch::SourceObserver& observer, const std::string& id,
                           const std::string& path, std::vector<std::string> patterns);

// Every queued event of every watch, oldest first. When events came and the knowledge watch
// is active, the saved knowledge folder is re-synced before they are handed back (outside the
// observer's lock, so a slow sync holds up no other watch command); its outcome is logged only.
std::vector<infra::watch::FileEvent> poll_source_events(
    infra::watch::SourceObserver& observer, const std::shared_ptr<infra::storage::sqlite::Database>& storage);

}  // namespace feature::source
