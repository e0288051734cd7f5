/*
 * Answers a storage query by passing the context's database path and its open database to the
 * feature layer, whose result or error is returned as is.
 */
#include "rpc/commands/storage/get_stats.h"

#include "feature/app_context.h"
#include "feature/storage/stats.h"

namespace rpc::commands::storage {

infra::Result<feature::storage::StorageStats> StorageGetStatsCommand::run(const feature::AppContext& context,
                                                                          const CallContext&) const {
  return feature::storage::storage_stats(context.db_path(), context.database());
}

}  // namespace rpc::commands::storage
