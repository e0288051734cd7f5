#pragma once
// "storage.get_stats": how many bytes the database and the knowledge folder occupy on disk.

#include "feature/storage/stats.h"
#include "rpc/commands/record_command.h"

namespace rpc::commands::storage {

// Params ignored -> {"databaseBytes", "knowledgeBaseBytes", "totalBytes"}.
class StorageGetStatsCommand final : public RecordCommand<feature::storage::StorageStats> {
 public:
  std::string_view method() const override { return "storage.get_stats"; }

 protected:
  infra::Result<feature::storage::StorageStats> run(const feature::AppContext& context,
                                                    const CallContext& call) const override;
};

}  // namespace rpc::commands::storage
