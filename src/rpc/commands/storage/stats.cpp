/*
 * Adds up disk use from two sources with different rules for failure. The database files are sized
 * by path and an unreadable one counts 0, while the knowledge folder is walked recursively and the
 * first error ends the request. The folder's location is itself read from the database, and an
 * unset or absent folder adds nothing.
 */
#include "rpc/commands/storage/stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "feature/app_context.h"
#include "feature/knowledge/task_documents.h"
#include "infra/codec/paths.h"

namespace rpc::commands::storage {

namespace fs = std::filesystem;
using infra::AppError;
using infra::Result;
using nlohmann::json;

namespace {

std::uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

AppError os_error(int code) { return AppError::export_error(std::system_category().message(code)); }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Sizes are read through the folder's descriptor; subfolders are measured after it is closed,
// so a deep tree holds one descriptor at a time. Only the top folder may be reached through a
// link: a subfolder swapped for one meanwhile fails rather than being followed.
Result<std::uint64_t> folder_size(const std::string& folder, bool top) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (top ? 0 : O_NOFOLLOW));
  if (fd < 0) return os_error(errno);
  // On success the stream owns the descriptor, so closing the stream closes fd too and it must not
  // be closed separately.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    // When fdopendir fails, fd is still ours to close; errno is saved first because close may
    // overwrite it.
    const int e = errno;
    ::close(fd);
    return os_error(e);
  }
  std::uint64_t total = 0;
  std::vector<std::string> subfolders;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return os_error(errno);
      break;
    }
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The type hint saves a stat call for plain folders. Some file systems report no type, so
    // anything else is settled by the stat below.
    if (e->d_type == DT_DIR) {
      subfolders.push_back(folder + "/" + e->d_name);
      continue;
    }
    struct stat st;
    if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(folder + "/" + e->d_name);
    } else {
      total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  // Closes the folder before the recursion; fd is invalid from here on.
  dir.reset();
  for (const std::string& sub : subfolders) {
    CORVANE_ASSIGN_OR_RETURN(std::uint64_t size, folder_size(sub, false));
    total += size;
  }
  return total;
}

}  // namespace

// For example, a 100-byte database with a 20-byte "-wal" file and no "-shm" file gives 120.
std::uint64_t db_bundle_bytes(std::string_view db_path) {
  const std::string path(db_path);
  return file_size(path) + file_size(path + "-wal") + file_size(path + "-shm");
}

Result<std::uint64_t> dir_size_recursive(const fs::path& path) {
  std::error_code ec;
  // A missing path or a plain file ends here with 0, and a link to a folder passes, which is why
  // folder_size is told this is the top.
  if (!fs::is_directory(path, ec)) return std::uint64_t{0};
  return folder_size(path.native(), true);
}

Result<json> StorageGetStatsCommand::execute(const json&, const feature::AppContext& context,
                                             const CallContext&) const {
  const std::uint64_t database = db_bundle_bytes(context.db_path);
  CORVANE_ASSIGN_OR_RETURN(std::optional<std::string> knowledge,
                           feature::knowledge::get_knowledge_base_path(*context.database));
  std::uint64_t knowledge_bytes = 0;
  if (knowledge && infra::codec::entry_exists(*knowledge)) {
    CORVANE_ASSIGN_OR_RETURN(knowledge_bytes, dir_size_recursive(*knowledge));
  }
  return json{{"databaseBytes", database},
              {"knowledgeBaseBytes", knowledge_bytes},
              {"totalBytes", database + knowledge_bytes}};
}

}  // namespace rpc::commands::storage
