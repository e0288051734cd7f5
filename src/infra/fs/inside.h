#pragma once
// Files read where they stand. A folder that comes with a cloned repository is outside input: it
// can ship links, and another process can swap a checked path for a link before it is opened.
// So a file of a folder is opened relative to the folder's own descriptor, checked on what was
// opened (a regular file; its real path within the folder's reach, folder.h) and only then
// read, up to a bound. A link that stays within the reach is followed (for a workspace's
// folders: anywhere inside the workspace root; for the user's own folders: anywhere); one that
// leads out of it, a FIFO, a device, a folder and a file past the bound are refused before a
// byte is read, and nothing swapped in meanwhile changes what is read. Blocking; for work
// threads. Errors are the operating system's codes or those of file_io.h (kNotRegularFile,
// kFileTooLarge, kOutsideFolder).

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "infra/fs/file_io.h"
#include "infra/fs/folder.h"
#include "infra/fs/unique_fd.h"
#include "infra/result.h"

namespace infra::fs {

// How links along the relative path are taken.
enum class Links {
  inside,  // followed while what they lead to lies within the folder's reach (a link out of it:
           // kOutsideFolder)
  none,    // never: a link anywhere along the path is refused (ELOOP at its end, kOutsideFolder
           // on the way), for walks that follow none
};

struct InsideOptions {
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  Links links = Links::inside;
};

// The path the kernel holds for what `fd` has open, every link resolved; none when it cannot
// tell.
std::optional<std::string> descriptor_path(int fd);

// Whether the real path `real` is `folder` itself or lies below it, compared name by name.
bool lies_at_or_below(std::string_view real, std::string_view folder);

// Whether what `fd` has open (a file or a folder) lies within the reach of `folder`: strictly
// below the folder itself, or below its root, or anywhere. False when the kernel cannot tell
// where it lies.
bool within_reach(const OpenFolder& folder, int fd);

// The regular file `relative` of `folder` (names joined with "/"), open for reading. A plain name
// is opened without following a link, relative to the folder's descriptor; a link, or a path of
// several names, is first opened as a path only (no FIFO or device is opened for reading), its
// real path checked, then opened through that descriptor. Fails with ENOENT and the like,
// EISDIR for a folder, kNotRegularFile, kOutsideFolder. `stamp`, when given, receives the
// opened file's stamp.
UniqueFd open_inside(const OpenFolder& folder, const std::filesystem::path& relative,
                     std::error_code& error, Links links = Links::inside, FileStamp* stamp = nullptr);

// The folder `relative` of `folder`, by the same rules (anything but a folder: ENOTDIR), with
// the reach of `folder`.
std::optional<OpenFolder> open_folder_inside(const OpenFolder& folder,
                                             const std::filesystem::path& relative,
                                             std::error_code& error, Links links = Links::inside);

// The folder at `path` (used as given, links followed) as the bound of what is read through it:
// its reach is what lies below its own real path, and every folder opened through it keeps that
// reach. For a workspace root.
std::optional<OpenFolder> open_bounding_folder(const std::filesystem::path& path, std::error_code& error);

// The folder at `path`, used as given (links followed), reaching as far as `bound` when it lies
// at or below that folder's real path (a folder a request names inside a workspace) and
// anywhere otherwise (the user's own folders).
std::optional<OpenFolder> open_given_folder(const std::filesystem::path& path, std::error_code& error,
                                            const OpenFolder* bound = nullptr);

// open_inside, then the whole file; one larger than `max_bytes` fails with kFileTooLarge, told by
// its size before it is read.
std::optional<std::string> read_inside(const OpenFolder& folder, const std::filesystem::path& relative,
                                       std::error_code& error, const InsideOptions& options = {},
                                       FileStamp* stamp = nullptr);

// read_inside of the folder at `folder` (which may itself be reached through a link).
std::optional<std::string> read_inside(const std::filesystem::path& folder,
                                       const std::filesystem::path& relative, std::error_code& error,
                                       const InsideOptions& options = {}, FileStamp* stamp = nullptr);

// read_inside, then the check that the bytes are UTF-8. Fails with Internal carrying
// read_error_text (so "file is larger than N MiB") or "stream did not contain valid UTF-8";
// callers add the path.
Result<std::string> read_text_inside(const OpenFolder& folder, const std::filesystem::path& relative,
                                     const InsideOptions& options = {});
Result<std::string> read_text_inside(const std::filesystem::path& folder,
                                     const std::filesystem::path& relative,
                                     const InsideOptions& options = {});

// The folder that holds the file at `path` ("." for a path of one name), for reading a file
// named by its path where it stands: read_inside(holding_folder(path), path.filename()).
std::filesystem::path holding_folder(const std::filesystem::path& path);

}  // namespace infra::fs
