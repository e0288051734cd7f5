#pragma once
// PowerPoint export through the outside renderer: the deck goes into a payload file beside the
// output, the renderer runs under the supervisor, and what it printed is judged.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "feature/presentation/types.h"
#include "infra/exec/keyed_locks.h"
#include "infra/fs/unique_fd.h"
#include "infra/process/supervisor.h"
#include "infra/result.h"

namespace feature::presentation {

inline constexpr std::string_view kRendererNotFound = "presentation renderer not found: ";

inline constexpr std::chrono::milliseconds kRendererLimit = std::chrono::seconds(120);

// The output path with its extension replaced by "payload.json" (added after a dot when the
// name has none): deck.pptx gives deck.payload.json.
std::filesystem::path payload_file_path(const std::filesystem::path& output_path);

// The deck as compact JSON with sorted keys, and "visualTheme" when the theme is not blank and
// not exactly "default" (written untrimmed).
std::string payload_file_text(const PresentationPayload& payload,
                              const std::optional<std::string>& visual_theme);

// The payload file one export created, locked (an advisory lock of the file) for as long as
// the export holds it, so that a later export tells a file left by a killed one from a live
// one's. Removes the file when the export ends, however it ends, then lets go of the lock; a
// failure to remove is ignored.
class JsonCleanup {
 public:
  JsonCleanup(std::filesystem::path path, infra::fs::UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}
  JsonCleanup(JsonCleanup&& other) noexcept
      : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
  JsonCleanup& operator=(JsonCleanup&&) = delete;
  JsonCleanup(const JsonCleanup&) = delete;
  ~JsonCleanup();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  infra::fs::UniqueFd lock_;
};

// Creates the payload file with `text`, never replacing or following anything already there:
// at payload_file_path's name, or, when that name is taken, at a fresh unique name in the same
// folder ("deck.payload.3f9a0c1e.json"). A failure is Internal with the file system's message.
infra::Result<JsonCleanup> create_payload_file(const std::filesystem::path& output_path,
                                               std::string_view text);

// Removes the payload files of `output_path` (at payload_file_path's name or a unique name
// beside it) that exports killed mid-render left behind: regular files that begin as payload
// files do and whose lock no export holds. A file that begins otherwise is someone else's, or
// one an export has just made and not yet filled (it fills it once it holds the lock), and is
// left be. Failures are ignored.
void remove_stale_payload_files(const std::filesystem::path& output_path);

// Runs `renderer_path output payload-file` (no shell, inherited folder and environment; a
// relative renderer path is run as the absolute path that was checked) for at most `limit`,
// killed with its process group when `cancel` fires. Exports to one output file, whatever name
// reaches it, take turns under `output_locks` and, across processes, under lock files of the
// sidecar's own (infra/fs/file_turn.h; where no lock folder can be had, within the process
// only), so each judges only its own renderer's work; nothing is made beside the output for it.
// A turn's wait ends with "process cancelled" when `cancel` fires. A turn begins by removing
// the payload files killed exports of that output left. Succeeds when it exits 0, prints JSON
// without a string "error" member and leaves a regular file at the output path that is new or
// changed since it started (device, inode, size or modification time differ).
// "presentation renderer not found: " (nothing at the renderer path) is InvalidParams; every
// other failure Internal, with the texts of the renderer contract.
infra::Status render_pptx_via_python(const infra::process::ProcessSupervisor& supervisor,
                                     infra::exec::KeyedLocks& output_locks,
                                     const std::string& renderer_path,
                                     const std::string& output_path,
                                     const PresentationPayload& payload,
                                     const std::optional<std::string>& visual_theme,
                                     std::stop_token cancel,
                                     std::chrono::milliseconds limit = kRendererLimit);

}  // namespace feature::presentation
