#pragma once
// "storage.get_stats": how many bytes the database and the knowledge folder occupy on disk.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "infra/result.h"
#include "rpc/commands/command.h"

namespace rpc::commands::storage {

// The sizes of the database file and its "-wal" and "-shm" companions, links followed; a file
// whose metadata cannot be read counts 0.
std::uint64_t db_bundle_bytes(std::string_view db_path);

// The total length of every entry below a folder, hidden ones included, links counted with
// their own length and never followed; 0 when `path` is no folder. Any entry that cannot be
// listed or read fails the whole measurement with Export and the system's text.
infra::Result<std::uint64_t> dir_size_recursive(const std::filesystem::path& path);

// Params ignored -> {"databaseBytes", "knowledgeBaseBytes", "totalBytes"}.
class StorageGetStatsCommand final : public Command {
 public:
  std::string_view method() const override { return "storage.get_stats"; }
  infra::Result<nlohmann::json> execute(const nlohmann::json& params,
                                        const feature::AppContext& context,
                                        const CallContext& call) const override;
};

}  // namespace rpc::commands::storage
