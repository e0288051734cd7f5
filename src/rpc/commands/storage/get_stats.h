#pragma once
// "storage.get_stats": how many bytes the database and the knowledge folder occupy on disk.

#include "infra/result.h"
#include "rpc/commands/command.h"

namespace rpc::commands::storage {

// Params ignored -> {"databaseBytes", "knowledgeBaseBytes", "totalBytes"}.
class StorageGetStatsCommand final : public Command {
 public:
  std::string_view method() const override { return "storage.get_stats"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::storage
