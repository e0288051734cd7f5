#pragma once
// The run folder: the runs folder joined with a run id, its path rules and its removal. The
// file primitives the checkpoint, the action log, the artifacts and the trace reader use come
// from infra/fs. Every call is a short blocking file operation; nothing here keeps state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "infra/fs/folder.h"
#include "infra/result.h"

namespace feature::workflow::runs {

// The runs folder joined with the run id, unchanged. Checks nothing.
std::filesystem::path run_dir(const std::filesystem::path& runs_dir, std::string_view run_id);

// The id rule for run ids (kind "run"). Every operation that touches a run folder calls it
// first, whatever the id's source: a run id read from a checkpoint reaches paths on resume.
infra::Status check_run_id(std::string_view run_id);

// The operating system's text for an error, as placed into messages.
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int errno_value);

// The most a run-folder file is read whole; above it the file counts as unreadable.
inline constexpr std::size_t kReadLimitBytes = 64 * 1024 * 1024;

// The run folder of `run_id`, open. The runs folder is used as given (the request names it);
// the run folder is the sidecar's own writing, so it is opened relative to the runs folder's
// descriptor and never through a link: a link there fails with ENOTDIR, as anything that is no
// folder does. The id is not checked here.
std::optional<infra::fs::OpenFolder> open_run_folder(const std::filesystem::path& runs_dir,
                                                     std::string_view run_id, std::error_code& error);

// open_run_folder for writing: `create` makes a missing runs folder (as given) and run folder
// first; without it a missing run folder is ENOENT. A link at the run folder is never written
// through (ENOTDIR), nor is one swapped in once it is open.
std::optional<infra::fs::OpenFolder> hold_run_folder(const std::filesystem::path& runs_dir,
                                                     std::string_view run_id, bool create,
                                                     std::error_code& error);

// The sub-folder `name` of an open run folder, made when missing with `create`, never reached
// through a link (ENOTDIR).
std::optional<infra::fs::OpenFolder> hold_run_sub(const infra::fs::OpenFolder& folder, std::string_view name,
                                                  bool create, std::error_code& error);

// A name of the open folder `folder` through its descriptor, valid while it stays open: what is
// written below it lands in the folder that was opened, whatever stands at its path meanwhile.
std::filesystem::path held_path(const infra::fs::OpenFolder& folder);

// Reads the regular file `relative` of an open run folder (a name, or names joined with "/")
// whole, where it stands. Never follows a link anywhere along `relative` (ELOOP at its end) and
// never waits: a FIFO, device or socket is refused (ENODEV) without reading, so a planted
// special file can neither hang the caller nor feed it without end; a folder is EISDIR. A file
// above `limit` bytes, told by its size before it is read, or one that grows past it while
// read, is refused with EFBIG.
std::optional<std::string> read_regular_file(const infra::fs::OpenFolder& folder,
                                             const std::filesystem::path& relative,
                                             std::error_code& error, std::size_t limit = kReadLimitBytes);

// Removes the run folder at `folder` with everything in it, never following symbolic links: a
// link at `folder` is removed itself, links inside are removed, not traversed. Nothing there is
// fine, and so are entries that another caller removes meanwhile (two removals of one folder
// both succeed); an entry created meanwhile fails the removal of its folder. Anything that is
// not a folder or a link (a plain file) is refused and left in place.
// Errors: Storage "failed to delete run folder {path}: {error}".
infra::Status remove_run_folder(const std::filesystem::path& folder);

}  // namespace feature::workflow::runs
