#pragma once
// How many bytes the database and the knowledge folder occupy on disk. Blocking file-system
// reads for work threads; nothing is written.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "infra/codec/record_fwd.h"
#include "infra/result.h"

namespace infra::storage::sqlite { class Database; }

namespace feature::storage {

struct StorageStats {
  std::uint64_t database_bytes = 0;
  std::uint64_t knowledge_base_bytes = 0;
  std::uint64_t total_bytes = 0;
  static const infra::codec::Record<StorageStats>& record();
};

// The sizes of the database file and its "-wal" and "-shm" companions, links followed; a file
// whose metadata cannot be read counts 0.
std::uint64_t db_bundle_bytes(std::string_view db_path);

// The total length of every entry below a folder, hidden ones included, links counted with
// their own length and never followed; 0 when `path` is no folder. An entry that vanishes while
// it is measured (renamed, an editor's temporary file, a folder replaced by a link or a file
// after it was listed) is not counted and the walk goes on; any
// other entry that cannot be listed or read fails the whole measurement with Export and the
// system's text. A tree of any depth is measured holding a few descriptors at a time.
infra::Result<std::uint64_t> folder_bytes(const std::filesystem::path& path);

// The database at `db_path` and the knowledge folder `database` names (0 when none is set or
// nothing stands there).
infra::Result<StorageStats> storage_stats(std::string_view db_path, infra::storage::sqlite::Database& database);

}  // namespace feature::storage
