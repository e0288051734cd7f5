#include "feature/workflow/runs/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "infra/codec/paths.h"
#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/fs/inside.h"
#include "infra/safe_id.h"

namespace feature::workflow::runs {

namespace fs = std::filesystem;

fs::path run_dir(const fs::path& runs_dir, std::string_view run_id) {
  return runs_dir / fs::path(std::string(run_id));
}

infra::Status check_run_id(std::string_view run_id) {
  return infra::validate_id_segment("run", run_id);
}

std::string os_error_text(const std::error_code& error) { return error.message(); }

std::string os_error_text(int errno_value) {
  return std::error_code(errno_value, std::generic_category()).message();
}

std::optional<infra::fs::OpenFolder> open_run_folder(const fs::path& runs_dir, std::string_view run_id,
                                                     std::error_code& error) {
  std::optional<infra::fs::OpenFolder> runs =
      infra::fs::OpenFolder::open(runs_dir.empty() ? fs::path(".") : runs_dir, error);
  if (!runs) return std::nullopt;
  return runs->open_sub(run_id, error);
}

std::optional<infra::fs::OpenFolder> hold_run_folder(const fs::path& runs_dir, std::string_view run_id,
                                                     bool create, std::error_code& error) {
  if (!create) return open_run_folder(runs_dir, run_id, error);
  const fs::path runs = runs_dir.empty() ? fs::path(".") : runs_dir;
  fs::create_directories(runs, error);
  if (error) return std::nullopt;
  std::optional<infra::fs::OpenFolder> folder = infra::fs::OpenFolder::open(runs, error);
  if (!folder) return std::nullopt;
  return hold_run_sub(*folder, run_id, true, error);
}

std::optional<infra::fs::OpenFolder> hold_run_sub(const infra::fs::OpenFolder& folder, std::string_view name,
                                                  bool create, std::error_code& error) {
  if (create && ::mkdirat(folder.fd(), std::string(name).c_str(), 0777) != 0 && errno != EEXIST) {
    error.assign(errno, std::generic_category());
    return std::nullopt;
  }
  return folder.open_sub(name, error);
}

fs::path held_path(const infra::fs::OpenFolder& folder) {
  return fs::path("/proc/self/fd") / std::to_string(folder.fd());
}

std::optional<std::string> read_regular_file(const infra::fs::OpenFolder& folder, const fs::path& relative,
                                             std::error_code& error, std::size_t limit) {
  std::optional<std::string> text =
      infra::fs::read_inside(folder, relative, error, {.max_bytes = limit, .links = infra::fs::Links::none});
  if (error == infra::fs::kNotRegularFile) error.assign(ENODEV, std::generic_category());
  if (error == infra::fs::kFileTooLarge) error.assign(EFBIG, std::generic_category());
  // A link along the way, which the folder does not follow.
  if (error == infra::fs::kOutsideFolder) error.assign(ELOOP, std::generic_category());
  return text;
}

namespace {

// unlinkat that counts an entry already gone as removed.
std::error_code unlink_entry(const infra::fs::OpenFolder& parent, const std::string& name, int flags) {
  // A parent that could not be opened again (it went while the walk was deeper) went with
  // everything in it.
  if (!parent.valid()) return {};
  if (::unlinkat(parent.fd(), name.c_str(), flags) == 0 || errno == ENOENT) return {};
  return {errno, std::generic_category()};
}

// Empties `folder` and removes it, depth first through descriptors, never through a link (a
// link is removed itself). Entries that another caller removes meanwhile count as removed; an
// entry that appears meanwhile fails the removal of its folder.
std::error_code remove_tree(const fs::path& folder) {
  infra::fs::FolderWalk walk({.follow_link = false, .types = infra::fs::EntryTypes::own});
  std::error_code error;
  if (!walk.start(folder, error)) {
    return error == std::errc::no_such_file_or_directory ? std::error_code() : error;
  }
  std::vector<std::string> entered;  // the name of each folder below the root the walk is in
  for (;;) {
    if (const infra::fs::FolderEntry* entry = walk.next()) {
      if (entry->type == infra::fs::EntryType::folder) {
        if (walk.enter(entry->name, error)) {
          entered.push_back(entry->name);
          continue;
        }
        if (error == std::errc::no_such_file_or_directory) continue;
        // Anything but a folder now (a link swapped in): removed as the entry it is.
        if (error != std::errc::not_a_directory) return error;
      }
      if (auto failed = unlink_entry(walk.folder(), entry->name, 0)) return failed;
      continue;
    }
    // A folder that went while it was read was emptied by someone else.
    if (walk.listing().error && walk.listing().error != std::errc::no_such_file_or_directory) {
      return walk.listing().error;
    }
    if (entered.empty()) break;
    walk.leave();
    if (auto failed = unlink_entry(walk.folder(), entered.back(), AT_REMOVEDIR)) return failed;
    entered.pop_back();
  }
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return {};
  return {errno, std::generic_category()};
}

}  // namespace

infra::Status remove_run_folder(const fs::path& folder) {
  auto failure = [&](const std::error_code& e) {
    return infra::AppError::storage("failed to delete run folder " + infra::codec::path_text(folder) + ": " +
                                    os_error_text(e));
  };
  std::error_code error;
  fs::file_status status = fs::symlink_status(folder, error);
  if (status.type() == fs::file_type::not_found) return infra::ok_status();
  if (error) return failure(error);
  if (status.type() == fs::file_type::symlink) {
    if (::unlink(folder.c_str()) != 0 && errno != ENOENT) return failure({errno, std::generic_category()});
    return infra::ok_status();
  }
  if (status.type() != fs::file_type::directory) {
    return failure({ENOTDIR, std::generic_category()});
  }
  if (auto failed = remove_tree(folder)) return failure(failed);
  return infra::ok_status();
}

}  // namespace feature::workflow::runs
