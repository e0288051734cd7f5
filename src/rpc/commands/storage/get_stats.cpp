#include "rpc/commands/storage/get_stats.h"

#include "feature/app_context.h"
#include "feature/storage/stats.h"

namespace rpc::commands::storage {

infra::Result<nlohmann::json> StorageGetStatsCommand::execute(const nlohmann::json&,
                                                              const feature::AppContext& context,
                                                              const CallContext&) const {
  CORVANE_ASSIGN_OR_RETURN(feature::storage::StorageStats stats,
                           feature::storage::storage_stats(context.db_path, *context.database));
  return infra::codec::encode_json(stats);
}

}  // namespace rpc::commands::storage
