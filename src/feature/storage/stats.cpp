#include "feature/storage/stats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "feature/knowledge/task_documents.h"
#include "infra/codec/paths.h"
#include "infra/codec/record.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"

namespace feature::storage {

namespace codec = infra::codec;
namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;

const codec::Record<StorageStats>& StorageStats::record() {
  static const codec::Record<StorageStats> r{"StorageStats", {
      codec::required("databaseBytes", &StorageStats::database_bytes),
      codec::required("knowledgeBaseBytes", &StorageStats::knowledge_base_bytes),
      codec::required("totalBytes", &StorageStats::total_bytes),
  }};
  return r;
}

namespace {

std::uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

AppError os_error(const std::error_code& error) { return AppError::export_error(error.message()); }

// What stood there when the folder was listed is gone: renamed or removed meanwhile, or a
// folder replaced by a link or a file.
bool vanished(const std::error_code& error) { return infra::fs::is_gone(error); }

}  // namespace

std::uint64_t db_bundle_bytes(std::string_view db_path) {
  const std::string path(db_path);
  return file_size(path) + file_size(path + "-wal") + file_size(path + "-shm");
}

Result<std::uint64_t> folder_bytes(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::uint64_t{0};
  // Depth first through descriptors: only the top folder may be reached through a link, and a
  // subfolder swapped for one (or for a file) meanwhile is not followed: it counts as gone.
  infra::fs::FolderWalk walk({.follow_link = true, .types = infra::fs::EntryTypes::own, .sizes = true});
  std::error_code error;
  if (!walk.start(path, error)) {
    if (vanished(error)) return std::uint64_t{0};
    return os_error(error);
  }
  std::uint64_t total = 0;
  for (;;) {
    const infra::fs::FolderEntry* entry = walk.next();
    if (entry == nullptr) {
      if (walk.listing().error && !vanished(walk.listing().error)) return os_error(walk.listing().error);
      if (!walk.leave()) break;
      continue;
    }
    if (entry->stat_error) {
      if (vanished(entry->stat_error)) continue;
      return os_error(entry->stat_error);
    }
    if (entry->type != infra::fs::EntryType::folder) {
      total += entry->size;
    } else if (!walk.enter(entry->name, error) && !vanished(error)) {
      return os_error(error);
    }
  }
  return total;
}

Result<StorageStats> storage_stats(std::string_view db_path, infra::storage::sqlite::Database& database) {
  StorageStats stats;
  stats.database_bytes = db_bundle_bytes(db_path);
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> knowledge,
                           feature::knowledge::get_knowledge_base_path(database));
  if (knowledge && codec::entry_exists(*knowledge)) {
    CORVANE_ASSIGN_OR_RETURN(stats.knowledge_base_bytes, folder_bytes(*knowledge));
  }
  stats.total_bytes = stats.database_bytes + stats.knowledge_base_bytes;
  return stats;
}

}  // namespace feature::storage
