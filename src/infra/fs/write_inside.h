#pragma once
// Writing where a folder's reach allows (inside.h): folders made, files written and removed
// relative to an open folder's descriptor, so a path swapped for a link meanwhile changes nothing.
// A link met on the way is followed only while it stays within the folder's reach: a workspace's
// folder writes through a link to elsewhere in the workspace (a monorepo's shared file) and never
// through one that leads out of it; the user's own folders reach anywhere (dotfiles kept as
// links). Blocking; for work threads. Errors are the operating system's codes or kOutsideFolder.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "infra/fs/folder.h"

namespace infra::fs {

// The folder `relative` of `folder` (names joined with "/"; no "." or ".." steps), each missing
// name made (mode 0777 less the umask) and each opened as open_folder_inside opens it, with the
// reach of `folder`. A name that leads out of that reach fails with kOutsideFolder, and nothing
// is made past it.
std::optional<OpenFolder> make_folder_inside(const OpenFolder& folder,
                                             const std::filesystem::path& relative,
                                             std::error_code& error);

// Writes `bytes` as the whole content of the file `name` (one name) of `folder`: to a fresh
// hidden temporary file beside it, flushed, then renamed over it, so a reader or a crash sees the
// old or the new content whole. A link at `name` whose target is a regular file within the
// folder's reach is kept and its target written the same way (the temporary file beside the
// target); any other link (one leading out of the reach, one that leads nowhere) is replaced by
// the new file. A replaced regular file's mode is kept; a new file gets 0666 less the umask.
std::error_code replace_inside(const OpenFolder& folder, std::string_view name, std::string_view bytes);

// Removes the entry `name` of `folder` when it is a regular file (a link followed to tell; the
// link itself is what goes). False, with no error, when there is none such.
bool remove_file_inside(const OpenFolder& folder, std::string_view name, std::error_code& error);

}  // namespace infra::fs
