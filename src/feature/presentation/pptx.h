#pragma once
// PowerPoint export through the outside renderer: the deck goes into a payload file beside the
// output, the renderer runs under the supervisor, and what it printed is judged.

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "feature/presentation/types.h"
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

// Removes the payload file this export created when the export ends, however it ends; a
// failure to remove is ignored.
class JsonCleanup {
 public:
  explicit JsonCleanup(std::filesystem::path path) : path_(std::move(path)) {}
  ~JsonCleanup();
  JsonCleanup(const JsonCleanup&) = delete;
  JsonCleanup& operator=(const JsonCleanup&) = delete;

 private:
  std::filesystem::path path_;
};

// Creates the payload file with `text`, never replacing or following anything already there:
// at payload_file_path's name, or, when that name is taken, at a fresh unique name in the same
// folder. Returns the path created; a failure is Internal with the file system's message.
infra::Result<std::filesystem::path> create_payload_file(const std::filesystem::path& output_path,
                                                         std::string_view text);

// Runs `renderer_path output payload-file` (no shell, inherited folder and environment; a
// relative renderer path is run as the absolute path that was checked) for at most `limit`,
// killed with its process group when `cancel` fires. Succeeds when it exits 0, prints JSON
// without a string "error" member and leaves a regular file at the output path that is new or
// changed since it started (device, inode, size or modification time differ).
// "presentation renderer not found: " (nothing at the renderer path) is InvalidParams; every
// other failure Internal, with the texts of the renderer contract.
infra::Status render_pptx_via_python(const infra::process::ProcessSupervisor& supervisor,
                                     const std::string& renderer_path,
                                     const std::string& output_path,
                                     const PresentationPayload& payload,
                                     const std::optional<std::string>& visual_theme,
                                     std::stop_token cancel,
                                     std::chrono::milliseconds limit = kRendererLimit);

}  // namespace feature::presentation
